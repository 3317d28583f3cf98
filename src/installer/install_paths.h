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

// A file of the image named by a path relative to it: target_dir followed by
// the path, each component spelt as the image spells it when the exact path
// is not there but a unique case-insensitive match is (platform/name_lookup.h).
std::string image_file(const std::string& target_dir, const std::string& relative);

// Where the level files lie (the image's as image_file finds it).
std::string csd_level_path(const std::string& csd_dir);
std::string installed_level_path(const std::string& target_dir, bool installed);
// The marker file proving an image directory, as image_file finds it.
std::string marker_path(const std::string& target_dir);

// The package-file commands, in the order they run.
std::string package_update_command(const std::string& target_dir);
std::string package_copy_command(const std::string& target_dir);
std::string package_erase_command(const std::string& target_dir);

}  // namespace csdkit::installer
