// Finding a listed file in an image whose names differ in case.
//
// Images copied from CD-ROM often come with every name in lower case, while
// a CSD lists its files in upper case. When an entry's exact path is not
// there, each component is looked up in its folder on its own: the exact
// name when it exists, else the one name that equals it without regard to
// (ASCII) case. Two or more such names make the entry ambiguous, and it is
// refused rather than applied to a guess.
//
// match_name is the single step (one component in one folder); resolve_beneath
// walks an entry's components below a base directory with it.
#pragma once

#include <string>
#include <vector>

namespace csdkit::platform {

enum class NameMatch {
  EXACT,      // the name itself is there
  FOLDED,     // one name equal to it without regard to case is there
  ABSENT,     // neither
  AMBIGUOUS,  // no exact name, and more than one that differs only in case
};

// Looks `name` up in the folder `folder` (a native path). `found` receives
// the name as it is in the folder (EXACT, FOLDED), `candidates` the names
// that match without regard to case (AMBIGUOUS).
NameMatch match_name(const std::string& folder, const std::string& name, std::string& found,
                     std::vector<std::string>* candidates = nullptr);

struct Resolved {
  enum Status {
    FOUND,           // the file is there (under `relative`)
    NEW_FILE,        // its folder is there, the file is not: it would be created
    MISSING_FOLDER,  // a folder on the way is not there
    AMBIGUOUS,       // a component matches more than one name
  } status = FOUND;
  std::string relative;   // the entry with each component as found, its separators kept
  std::string component;  // MISSING_FOLDER, AMBIGUOUS: the component at fault
  std::vector<std::string> candidates;  // AMBIGUOUS: the names it matches
};

// Resolves `relative` (separated by backslashes or '/') beneath `base` (a
// directory path as typed, backslashes allowed). When `base` does not end in
// a separator the two run together as the installer joins them, and only
// the exact path is looked at.
Resolved resolve_beneath(const std::string& base, const std::string& relative);

}  // namespace csdkit::platform
