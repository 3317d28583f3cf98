// The service-level check: see level_check.h.
//
// On this platform the current directory is a '/'-separated path, and at the
// root it is "/" itself. Just as a trailing backslash is removed (a drive's
// root), a trailing '/' is, so that csd_dir + "\" never doubles a separator.
#include "installer/level_check.h"

#include <cstdio>

#include "installer/install_paths.h"
#include "installer/level_file.h"
#include "installer/shown.h"
#include "installer/texts.h"
#include "platform/environment.h"

namespace csdkit::installer {

LevelCheck check_service_level(bool installed, const std::string& target_dir,
                               std::string& csd_dir) {
  std::optional<std::string> cwd = platform::current_directory(PATH_LIMIT + 1);
  if (!cwd) {
    std::printf("%s", texts::kNoCurrentDirectory);
    return LevelCheck::STOP;
  }
  csd_dir = *cwd;
  if (!csd_dir.empty() && (csd_dir.back() == '\\' || csd_dir.back() == '/')) csd_dir.pop_back();

  const std::string csd_path = csd_level_path(csd_dir);
  if (!fits(csd_path)) {
    refuse_too_long("path of the CSD's level file");
    return LevelCheck::FAILED;
  }
  // An image's level file is found as the image spells its name.
  const std::string installed_path =
      installed ? installed_level_path(target_dir, true)
                : image_path(target_dir, std::string("QORCPP\\TRIVANOS\\") + LEVEL_FILE_NAME);
  if (!fits(installed_path)) {
    refuse_too_long("path of the installed level file");
    return LevelCheck::FAILED;
  }

  std::string new_level;
  std::string installed_level;
  switch (compare_levels(csd_path.c_str(), installed_path.c_str(), new_level, installed_level)) {
    case LEVEL_OLDER:
      std::printf(texts::kLevelOlder, shown(new_level).c_str(), shown(installed_level).c_str());
      return LevelCheck::STOP;
    case LEVEL_NEWER:
    case LEVEL_SAME:
      std::printf(texts::kLevelAbout, shown(new_level).c_str(), shown(installed_level).c_str());
      return LevelCheck::PROCEED;
    case LEVEL_UNKNOWN:
      break;
  }
  std::printf("%s", texts::kLevelUnknown);
  return LevelCheck::STOP;
}

}  // namespace csdkit::installer
