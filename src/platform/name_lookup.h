// Finding a listed file in an image whose names differ in case.
//
// Images copied from CD-ROM often come with every name in lower case, while
// a CSD lists its files in upper case. When an entry's exact path is not
// there, each component is looked up in its folder on its own: the exact
// name when it exists, else the one name that equals it without regard to
// (ASCII) case. Two or more such names make the entry ambiguous, and it is
// refused rather than applied to a guess.
//
// Lookups work on folder descriptors of the file layer (file_layer.h):
// match_name is the single step (one component in one opened folder), and
// resolve_beneath walks an entry's components below a root with it, opening
// each folder beneath the root without following a link. What it finds is
// only a spelling: the file layer looks the spelled path up again when the
// entry is applied, with all of its own checks.
//
// A run that looks up many entries does it through one FolderCache: each
// folder is opened once, and read whole at most once, into a table of its
// names by their folded spelling, the first time a name in it is not found
// as it is spelt. So the work per entry does not grow with the size of its
// folder. The cache holds what the folders were when it read them: it is
// for the look at the image before anything changes.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_layer.h"

namespace csdkit::platform {

enum class NameMatch {
  EXACT,      // the name itself is there
  FOLDED,     // one name equal to it without regard to case is there
  ABSENT,     // neither
  AMBIGUOUS,  // no exact name, and more than one that differs only in case
};

// Looks `name` up in the opened folder `folder`. `found` receives the name as
// the folder spells it (EXACT, FOLDED); `candidates` the names that match
// without regard to case (AMBIGUOUS).
NameMatch match_name(int folder, const std::string& name, std::string& found,
                     std::vector<std::string>* candidates = nullptr);

struct Resolved {
  enum Status {
    FOUND,           // the file is there, spelt as `relative`
    NEW_FILE,        // its folder is there, the file is not: it would be created
    MISSING_FOLDER,  // a folder on the way is not there
    AMBIGUOUS,       // a component matches more than one name
    UNREACHABLE,     // a folder on the way cannot be opened (a link, not a folder):
                     // `relative` is left as it was, for the file layer to refuse
  } status = FOUND;
  std::string relative;                 // the path with each component as found
  std::string component;                // MISSING_FOLDER, AMBIGUOUS: the component at fault
  std::vector<std::string> candidates;  // AMBIGUOUS: the names it matches
};

// Resolves `relative` ('/' separators) beneath the opened folder `root`.
Resolved resolve_beneath(int root, const std::string& relative);

// The folders beneath one root that a run has opened, and their names.
class FolderCache {
 public:
  // `root` stays the caller's and must stay open while the cache is used.
  explicit FolderCache(int root) : root_(root) {}
  FolderCache(const FolderCache&) = delete;
  FolderCache& operator=(const FolderCache&) = delete;

  // The folder `relative` ('/' separators, "" for the root itself) opened
  // beneath the root as open_beneath opens it: 0 and its descriptor (the
  // cache's, valid while the cache lives), or an error of the file layer.
  int folder(const std::string& relative, int& fd);

  // match_name in the folder `relative`, opened as folder() opens it.
  NameMatch match(const std::string& relative, const std::string& name, std::string& found,
                  std::vector<std::string>* candidates = nullptr);

  // resolve_beneath through the cache.
  Resolved resolve(const std::string& relative);

  // Where `relative` lies: place_beneath through the cache. `fd` is the
  // folder's descriptor (the cache's), `name` the last component.
  int place(const std::string& relative, int& fd, std::string& name);

  // How many folders were read whole.
  std::size_t folders_read() const { return tables_.size(); }

 private:
  struct Table {
    bool read = false;
    std::unordered_map<std::string, std::vector<std::string>> by_folded;
  };
  int root_;
  std::unordered_map<std::string, Fd> folders_;
  std::unordered_map<std::string, Table> tables_;
};

// Copies the spelling of `resolved` ('/' separators) into `line`, which names
// the same path with its own separators (backslashes or '/').
std::string respell(const std::string& line, const std::string& resolved);

}  // namespace csdkit::platform
