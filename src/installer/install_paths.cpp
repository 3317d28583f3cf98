// Path and command builders: see install_paths.h.
#include "installer/install_paths.h"

#include <cstdio>

#include "installer/level_file.h"
#include "installer/shown.h"
#include "installer/texts.h"
#include "platform/file_layer.h"
#include "platform/name_lookup.h"

namespace csdkit::installer {

void refuse_too_long(const std::string& what) {
  std::printf(texts::kTooLong, shown(what).c_str());
  std::printf("%s", texts::kTerminated);
}

std::string csd_level_path(const std::string& csd_dir) {
  // csd_dir arrives without a trailing separator, so one backslash is added here; for example,
  // "C:" gives "C:\QORCPP\TRIVANOS\" and then LEVEL_FILE_NAME.
  return csd_dir + "\\QORCPP\\TRIVANOS\\" + LEVEL_FILE_NAME;
}

std::string installed_level_path(const std::string& target_dir, bool installed) {
  // target_dir must already end in its separator, since nothing is put between it and the name;
  // the installed product keeps TRIVANOS at its top.
  if (installed) return target_dir + "TRIVANOS\\" + LEVEL_FILE_NAME;
  return target_dir + "QORCPP\\TRIVANOS\\" + LEVEL_FILE_NAME;
}

std::string marker_path(const std::string& target_dir) {
  return target_dir + "QORCPP\\DLL\\EXIT.DLL";
}

TargetRoot split_target_dir(const std::string& target_dir) {
  const std::string native = native_relative(target_dir);
  const std::string::size_type slash = native.rfind('/');
  // For example, "img\CD\" gives folder "img/CD/" and an empty prefix, "img\CD" gives folder
  // "img/" and prefix "CD", and "CD" gives "." and "CD".
  if (slash == std::string::npos) return {".", native};
  return {native.substr(0, slash + 1), native.substr(slash + 1)};
}

std::string native_relative(const std::string& name) {
  std::string native = name;
  for (char& c : native)
    if (c == '\\') c = '/';
  return native;
}

std::string image_name(int image_root, const TargetRoot& root, const std::string& name) {
  const std::string relative = native_relative(name);
  // With a prefix, the name runs into the directory's last component, so it cannot be looked up
  // beneath the folder and stays as given.
  if (!root.prefix.empty()) return root.prefix + relative;
  const platform::Resolved found = platform::resolve_beneath(image_root, relative);
  return found.status == platform::Resolved::FOUND ? found.relative : relative;
}

std::string image_path(const std::string& target_dir, const std::string& name) {
  const TargetRoot root = split_target_dir(target_dir);
  platform::Fd folder;
  // When the folder cannot be opened, the name is joined as given.
  if (!root.prefix.empty() || platform::open_folder(root.folder, folder) != 0)
    return target_dir + name;
  return target_dir + platform::respell(name, image_name(folder.get(), root, name));
}

std::string package_update_command(const std::string& target_dir) {
  // The words are joined with no quoting, so a blank in target_dir would split them;
  // target_dir_usable refuses such a directory first.
  return "QUILBEX " + target_dir + "KELDO.PKG FULL.PKG";
}

std::string package_copy_command(const std::string& target_dir) {
  return "copy " + target_dir + "KELDO.OUT " + target_dir + "KELDO.PKG";
}

std::string package_erase_command(const std::string& target_dir) {
  return "erase " + target_dir + "KELDO.OUT";
}

}  // namespace csdkit::installer
