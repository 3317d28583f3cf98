// Path and command builders: see install_paths.h.
#include "installer/install_paths.h"

#include <cstdio>

#include "installer/level_file.h"
#include "installer/texts.h"
#include "platform/name_lookup.h"

namespace csdkit::installer {

void refuse_too_long(const std::string& what) {
  std::printf(texts::kTooLong, what.c_str());
  std::printf("%s", texts::kTerminated);
}

std::string image_file(const std::string& target_dir, const std::string& relative) {
  const platform::Resolved found = platform::resolve_beneath(target_dir, relative);
  return target_dir + (found.status == platform::Resolved::FOUND ? found.relative : relative);
}

std::string csd_level_path(const std::string& csd_dir) {
  return csd_dir + "\\QORCPP\\TRIVANOS\\" + LEVEL_FILE_NAME;
}

std::string installed_level_path(const std::string& target_dir, bool installed) {
  if (installed) return target_dir + "TRIVANOS\\" + LEVEL_FILE_NAME;
  return image_file(target_dir, std::string("QORCPP\\TRIVANOS\\") + LEVEL_FILE_NAME);
}

std::string marker_path(const std::string& target_dir) {
  return image_file(target_dir, "QORCPP\\DLL\\EXIT.DLL");
}

std::string package_update_command(const std::string& target_dir) {
  return "QUILBEX " + target_dir + "KELDO.PKG FULL.PKG";
}

std::string package_copy_command(const std::string& target_dir) {
  return "copy " + target_dir + "KELDO.OUT " + target_dir + "KELDO.PKG";
}

std::string package_erase_command(const std::string& target_dir) {
  return "erase " + target_dir + "KELDO.OUT";
}

}  // namespace csdkit::installer
