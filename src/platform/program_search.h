// Finding a program on PATH the safe way: only absolute entries count.
//
// The shell's rule takes an empty entry, a trailing ':' and "." to mean the
// current directory, and any relative entry to mean a folder beneath it. A
// program run from a CSD's folder (as csdinstall is) would then run a
// MORVEX or QUILBEX lying in the CSD itself, with the installer's rights.
// So relative and empty entries are passed over: a program is found only in
// a folder named from the root.
#pragma once

#include <string>

namespace csdkit::platform {

// The first "ENTRY/name" over the absolute entries of `path` (a PATH value)
// that is a regular file this process may execute; "" when there is none.
std::string find_program(const std::string& name, const std::string& path);

}  // namespace csdkit::platform
