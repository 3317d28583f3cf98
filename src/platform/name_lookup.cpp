// Case-insensitive lookup of names: see name_lookup.h.
#include "platform/name_lookup.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "platform/file_io.h"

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

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

NameMatch match_name(const std::string& folder, const std::string& name, std::string& found,
                     std::vector<std::string>* candidates) {
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  if (exists(prefix + name)) {
    found = name;
    return NameMatch::EXACT;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()),
                                          ::closedir);
  if (!dir) return NameMatch::ABSENT;
  std::vector<std::string> matches;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string candidate = e->d_name;
    if (equal_folded(candidate, name)) matches.push_back(candidate);
  }
  if (candidates != nullptr) *candidates = matches;
  if (matches.empty()) return NameMatch::ABSENT;
  if (matches.size() > 1) return NameMatch::AMBIGUOUS;
  found = matches.front();
  return NameMatch::FOLDED;
}

Resolved resolve_beneath(const std::string& base, const std::string& relative) {
  Resolved result;
  result.relative = relative;
  const std::string native_base = native_path(base.c_str());
  if (exists(native_base + native_path(relative.c_str()))) return result;
  if (native_base.empty() || native_base.back() != '/') {
    result.status = Resolved::NEW_FILE;
    return result;
  }
  std::string folder = native_base;
  std::string::size_type start = 0;
  while (true) {
    std::string::size_type end = start;
    while (end < relative.size() && !is_separator(relative[end])) ++end;
    const bool last = end == relative.size();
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
    if (last) {
      result.status = Resolved::FOUND;
      return result;
    }
    folder += found + "/";
    start = end + 1;
  }
}

}  // namespace csdkit::platform
