// How the installer builds its paths and command lines: plain concatenation
// with the backslash as directory separator, no quoting, and a limit of 799
// characters on each. The limit is checked before a path is used, and a path
// that would pass it is refused with a message that names what it was for.
#pragma once

#include <cstddef>
#include <string>

namespace csdkit::installer {

inline constexpr std::size_t PATH_LIMIT = 799;

inline bool fits(const std::string& path) {
  return path.size() <= PATH_LIMIT;
}

// Prints texts::kTooLong for `what`, then texts::kTerminated.
void refuse_too_long(const std::string& what);

// Where the level files lie.
std::string csd_level_path(const std::string& csd_dir);
std::string installed_level_path(const std::string& target_dir, bool installed);
// The marker file proving an image directory.
std::string marker_path(const std::string& target_dir);

// The image directory as the file layer opens it: the folder part of
// target_dir (up to and including its last separator, "." when it has none)
// and the rest, which stands in front of every name joined to target_dir.
// Typed without a trailing separator, the directory's last name runs into
// the names after it, exactly as the concatenated paths do.
struct TargetRoot {
  std::string folder;  // '/' separators
  std::string prefix;
};
TargetRoot split_target_dir(const std::string& target_dir);

// A list line or fixed name with '/' separators, as the file layer takes it.
std::string native_relative(const std::string& name);

// A fixed name of the image (backslash separators) as the image spells it:
// the exact path when it is there, else the unique case-insensitive match of
// each component (platform/name_lookup.h); as given when neither, or when
// target_dir has no trailing separator. image_name gives it beneath the
// opened image folder ('/' separators, root.prefix in front), image_path as
// a path (target_dir in front).
std::string image_name(int image_root, const TargetRoot& root, const std::string& name);
std::string image_path(const std::string& target_dir, const std::string& name);

// The package-file commands, in the order they run.
std::string package_update_command(const std::string& target_dir);
std::string package_copy_command(const std::string& target_dir);
std::string package_erase_command(const std::string& target_dir);

}  // namespace csdkit::installer
