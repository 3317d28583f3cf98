// Case-insensitive lookup of names: see name_lookup.h.
#include "platform/name_lookup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/file_io.h"

namespace csdkit::platform {

namespace {

char fold(char c) {
  // Only ASCII A to Z fold; every other byte, including each byte of a UTF-8 name, is compared as
  // it is.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string folded(const std::string& name) {
  std::string f = name;
  for (char& c : f) c = fold(c);
  return f;
}

// The names of the opened folder, by their folded spelling; false when the
// folder cannot be read.
bool read_names(int folder, std::unordered_map<std::string, std::vector<std::string>>& by_folded) {
  // The list_folder callback files each name under its folded spelling, so "README" and "readme"
  // end up in one vector under "readme".
  auto each = [](const char* name, void* context) {
    auto& table = *static_cast<std::unordered_map<std::string, std::vector<std::string>>*>(context);
    table[folded(name)].push_back(name);
  };
  // A failed listing returns false, but any names reported before the failure stay in the table.
  return file_ops().list_folder(folder, each, &by_folded) == 0;
}

// What the names that fold alike tell.
NameMatch classify(const std::vector<std::string>* matches, std::string& found,
                   std::vector<std::string>* candidates) {
  // candidates receives every name that matched, even for FOLDED where it is the one name found;
  // callers clear it after a step that succeeds.
  if (candidates != nullptr) {
    if (matches != nullptr)
      *candidates = *matches;
    else
      candidates->clear();
  }
  if (matches == nullptr || matches->empty()) return NameMatch::ABSENT;
  if (matches->size() > 1) return NameMatch::AMBIGUOUS;
  found = matches->front();
  return NameMatch::FOLDED;
}

bool exact_name(int folder, const std::string& name) {
  struct stat st {};
  // An empty name counts as present, so an empty component (as in "a//b") stays in the folder it
  // is in. With AT_SYMLINK_NOFOLLOW, a link whose target is missing still counts as a name that is
  // there.
  return name.empty() || ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

NameMatch match_name(int folder, const std::string& name, std::string& found,
                     std::vector<std::string>* candidates) {
  if (exact_name(folder, name)) {
    found = name;
    return NameMatch::EXACT;
  }
  std::unordered_map<std::string, std::vector<std::string>> by_folded;
  // A folder that cannot be listed reports ABSENT, with no candidates.
  if (!read_names(folder, by_folded)) return classify(nullptr, found, candidates);
  auto at = by_folded.find(folded(name));
  return classify(at == by_folded.end() ? nullptr : &at->second, found, candidates);
}

Resolved resolve_beneath(int root, const std::string& relative) {
  FolderCache cache(root);
  return cache.resolve(relative);
}

int FolderCache::folder(const std::string& relative, int& fd) {
  // The root is the caller's descriptor and is never stored. Other folders are opened once and
  // kept by relative path, and an open that fails is not stored, so it is tried again on the next
  // call.
  if (relative.empty()) {
    fd = root_;
    return 0;
  }
  auto at = folders_.find(relative);
  if (at == folders_.end()) {
    Fd opened;
    if (int error = open_beneath(root_, relative, O_RDONLY | O_DIRECTORY, opened); error != 0)
      return error;
    at = folders_.emplace(relative, std::move(opened)).first;
  }
  fd = at->second.get();
  return 0;
}

NameMatch FolderCache::match(const std::string& relative, const std::string& name,
                             std::string& found, std::vector<std::string>* candidates) {
  int fd = -1;
  // A folder that cannot be opened makes the name ABSENT.
  if (folder(relative, fd) != 0) return classify(nullptr, found, candidates);
  if (exact_name(fd, name)) {
    found = name;
    if (candidates != nullptr) candidates->clear();
    return NameMatch::EXACT;
  }
  Table& table = tables_[relative];
  // read is set before the listing, so a folder whose listing fails is not listed again; its table
  // stays empty or partial, and later lookups in it find nothing.
  if (!table.read) {
    table.read = true;
    read_names(fd, table.by_folded);
  }
  auto at = table.by_folded.find(folded(name));
  return classify(at == table.by_folded.end() ? nullptr : &at->second, found, candidates);
}

Resolved FolderCache::resolve(const std::string& relative) {
  Resolved result;
  result.relative = relative;
  std::string::size_type start = 0;
  while (true) {
    std::string::size_type end = relative.find('/', start);
    const bool last = end == std::string::npos;
    if (last) end = relative.size();
    const std::string name = relative.substr(start, end - start);
    // The folder looked in, as found so far: the resolved path up to here.
    const std::string in = start == 0 ? std::string() : result.relative.substr(0, start - 1);
    int fd = -1;
    if (int error = folder(in, fd); error != 0) {
      result.status = Resolved::UNREACHABLE;
      // Puts back the caller's spelling, even after earlier components were respelt.
      result.relative = relative;
      return result;
    }
    std::string found;
    switch (match(in, name, found, &result.candidates)) {
      case NameMatch::EXACT:
      case NameMatch::FOLDED:
        // found equals name byte for byte once folded, so it has the same length and the rest of
        // the path does not shift.
        result.relative.replace(start, name.size(), found);
        break;
      case NameMatch::ABSENT:
        // A missing last component is a file to create; a missing earlier one is a folder on the
        // way.
        result.status = last ? Resolved::NEW_FILE : Resolved::MISSING_FOLDER;
        result.component = name;
        result.candidates.clear();
        return result;
      case NameMatch::AMBIGUOUS:
        result.status = Resolved::AMBIGUOUS;
        result.component = name;
        // The candidates that match are returned only for AMBIGUOUS; every other outcome clears
        // them.
        return result;
    }
    result.candidates.clear();
    if (last) return result;
    start = end + 1;
  }
}

int FolderCache::place(const std::string& relative, int& fd, std::string& name) {
  const std::string::size_type slash = relative.rfind('/');
  // The path is split at its last slash: "a/b/c" looks in "a/b" for "c", and "c" looks in the root
  // for "c".
  const std::string in = slash == std::string::npos ? std::string() : relative.substr(0, slash);
  name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  if (name == "..") return FILE_OUTSIDE_ROOT;
  if (name.empty() || name == ".") return EISDIR;
  // A leading slash, as in "/x", names the filesystem root rather than a path beneath root_.
  if (slash == 0) return FILE_OUTSIDE_ROOT;
  return folder(in, fd);
}

std::string respell(const std::string& line, const std::string& resolved) {
  std::string spelt = line;
  // Copies byte for byte wherever line has no separator, stopping at the shorter string:
  // "DATA\X.TXT" with "data/X.TXT" gives "data\X.TXT".
  for (std::size_t i = 0; i < spelt.size() && i < resolved.size(); ++i)
    if (spelt[i] != '\\' && spelt[i] != '/') spelt[i] = resolved[i];
  return spelt;
}

}  // namespace csdkit::platform
