// What the csdkit commands on whole CSDs do, each a function of its parsed
// options. They print their report on standard output, one line for each
// problem, and every failure of their own as "csdkit: COMMAND: ..." on
// standard error. The result is the exit status: 0 when there is no problem,
// 1 when there is one, 2 for arguments that cannot be used.
#pragma once

#include <optional>
#include <string>

namespace csdkit::csd {

inline constexpr int kOk = 0;
inline constexpr int kProblem = 1;
inline constexpr int kUsage = 2;

struct BuildOptions {
  std::string new_dir;              // the tree at the new level
  std::optional<std::string> base;  // the tree the CSD applies to
  std::string csd_dir;              // where the CSD is made
  int jobs = 0;                     // 0: one per core
  bool progress = true;             // a progress line on a terminal
};
int build_csd(const BuildOptions& options);

// Checks everything the installer will meet.
int test_csd(const std::string& csd_dir, int jobs, bool progress = true);
// The CSD's level and one row per entry; `json` for scripts.
int list_csd(const std::string& csd_dir, bool json, int jobs, bool progress = true);
// Writes every file the CSD installs under out_dir.
int extract_csd(const std::string& csd_dir, const std::string& out_dir, int jobs,
                bool progress = true);
// What csdinstall would do to the image, changing nothing.
int check_csd(const std::string& csd_dir, const std::string& image_dir, int jobs,
              bool progress = true);

// Prints a level file; with `level`, also writes a copy of it at that level
// text to `out`.
int level_file_command(const std::string& file, const std::optional<std::string>& level,
                       const std::optional<std::string>& out);
// Writes a level file of the library's default identity at `level`.
int new_level_file(const std::string& level, const std::string& out,
                   const std::string& description);

}  // namespace csdkit::csd
