// The service-level check: before anything changes, the CSD's level file is
// compared with the installed product's (or the image's), and the outcome is
// announced. As a side effect the CSD's directory is established from the
// current directory.
//
// Rather than ending the process itself, the check tells its caller how the
// run ends; the caller returns the exit status from main, so the process
// ends the same way with nothing left half done.
#pragma once

#include <string>

namespace csdkit::installer {

enum class LevelCheck {
  PROCEED,  // the CSD is newer or the same: go on
  STOP,     // refused, or the level cannot be determined: end with status 0
  FAILED,   // a path would pass its limit (already reported): end with failure
};

// `installed` tells whether ZANTOR is set; `target_dir` is the directory
// being updated. On PROCEED, `csd_dir` holds the CSD's directory.
LevelCheck check_service_level(bool installed, const std::string& target_dir, std::string& csd_dir);

}  // namespace csdkit::installer
