// Case-insensitive lookup of names: see name_lookup.h.
#include "platform/name_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "platform/file_layer.h"

namespace csdkit::platform {

namespace {

char fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_folded(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

}  // namespace

NameMatch match_name(int folder, const std::string& name, std::string& found,
                     std::vector<std::string>* candidates) {
  struct stat st {};
  if (name.empty() || ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    found = name;
    return NameMatch::EXACT;
  }
  // A descriptor of its own for the listing, which reads through it.
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return NameMatch::ABSENT;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing), ::closedir);
  if (!dir) {
    ::close(listing);
    return NameMatch::ABSENT;
  }
  std::vector<std::string> matches;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string candidate = e->d_name;
    if (candidate != "." && candidate != ".." && equal_folded(candidate, name))
      matches.push_back(candidate);
  }
  if (candidates != nullptr) *candidates = matches;
  if (matches.empty()) return NameMatch::ABSENT;
  if (matches.size() > 1) return NameMatch::AMBIGUOUS;
  found = matches.front();
  return NameMatch::FOLDED;
}

Resolved resolve_beneath(int root, const std::string& relative) {
  Resolved result;
  result.relative = relative;
  Fd held;  // the folder being looked in, once below the root
  int folder = root;
  std::string::size_type start = 0;
  while (true) {
    std::string::size_type end = relative.find('/', start);
    const bool last = end == std::string::npos;
    if (last) end = relative.size();
    const std::string name = relative.substr(start, end - start);
    std::string found;
    switch (match_name(folder, name, found, &result.candidates)) {
      case NameMatch::EXACT:
      case NameMatch::FOLDED:
        result.relative.replace(start, name.size(), found);
        break;
      case NameMatch::ABSENT:
        result.status = last ? Resolved::NEW_FILE : Resolved::MISSING_FOLDER;
        result.component = name;
        result.candidates.clear();
        return result;
      case NameMatch::AMBIGUOUS:
        result.status = Resolved::AMBIGUOUS;
        result.component = name;
        return result;
    }
    result.candidates.clear();
    if (last) return result;
    if (!found.empty()) {
      Fd next;
      if (open_beneath(folder, found, O_RDONLY | O_DIRECTORY, next) != 0) {
        result.status = Resolved::UNREACHABLE;
        result.relative = relative;
        return result;
      }
      held = std::move(next);
      folder = held.get();
    }
    start = end + 1;
  }
}

std::string respell(const std::string& line, const std::string& resolved) {
  std::string spelt = line;
  for (std::size_t i = 0; i < spelt.size() && i < resolved.size(); ++i)
    if (spelt[i] != '\\' && spelt[i] != '/') spelt[i] = resolved[i];
  return spelt;
}

}  // namespace csdkit::platform
