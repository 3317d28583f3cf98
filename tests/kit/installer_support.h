// Fixtures for the installer's tests: scratch trees, whole-file helpers,
// compressed files made by hand, running the real csdinstall binary, and a
// CSD beside a product image with recording stand-ins for the product's
// programs on PATH.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "csdkit/decoder.h"
#include "csdkit/sais60.h"
#include "installer/decode_stream.h"

namespace csdkit::installer_test {

namespace fs = std::filesystem;

// The decoder these tests expand files with, kept for the whole test run as
// the installer keeps one for its run.
inline Decoder& run_decoder() {
  static Decoder decoder;
  return decoder;
}

// Expands `origin` beneath the folder `csd` into `target` beneath the folder
// `image` ('/' separators) the installer's way: stage_entry, then place. A
// DecodeResult (-1 when a folder does not open, -2 when the new file cannot
// be put in place); `why` receives the reason of a failure.
int install_entry(const fs::path& csd, const std::string& origin, const fs::path& image,
                  const std::string& target, std::string* why = nullptr,
                  std::uint32_t seed = INSTALLER_SEED, Decoder& decoder = run_decoder());

// A fresh directory, removed with everything in it at the end of its scope.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Writes a file, creating its folders.
void put(const fs::path& path, const std::string& bytes);
std::string get(const fs::path& path);
// The status of `p` itself (a link is not followed); zeros when it is not there.
struct stat status_of(const fs::path& p);
// The names in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder);
// Sets a file's last-access and last-write times to `seconds` since the epoch.
void set_mtime(const fs::path& path, std::int64_t seconds);
std::int64_t mtime_of(const fs::path& path);

std::uint32_t scramble(std::uint8_t* buffer, int length, std::uint32_t state);

// The decoded text of abc_stream().
inline constexpr const char* kAbcText = "abcabcabc";
// A small compressed file, scrambled with the installer's seed.
std::string abc_stream();
// A scrambled file whose magic is wrong.
std::string bad_stream();
// The scrambled beginning of a large-set stream made of stored blocks that
// holds `payload` and does not end (for killing a decode half way).
std::string endless_stored_stream(const std::string& payload);

// `plain` packed into a compressed file with the installer's seed (fastest
// level: the tests want size, not ratio).
std::string packed(const std::string& plain);

// The process's environment for a run: nothing is inherited.
using Environment = std::map<std::string, std::string>;

struct RunResult {
  int status = -1;  // exit status, or -1 if it did not exit
  int signal = 0;   // the signal that ended it, 0 if it exited
  bool timed_out = false;
  std::string out;
  std::string err;
};

// The surroundings of a run beyond its input.
struct RunOptions {
  long address_space_kib = 0;      // RLIMIT_AS; 0 leaves it alone
  long long file_size_limit = -1;  // RLIMIT_FSIZE in bytes; -1 leaves it alone
  bool reader_gone = false;        // standard output is a pipe nobody reads
  int timeout_seconds = 120;       // then the program is killed (timed_out)
};

// Runs `program` with `args` in `cwd`, feeding `input` on standard input
// (nothing: standard input is at its end at once).
RunResult run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
              const Environment& env, const std::string& input, const RunOptions& options = {});

// Starts csdinstall without waiting; standard output and error go to files.
pid_t start_installer(const fs::path& cwd, const Environment& env, const std::string& input,
                      const fs::path& out_file);

// The descriptor (as /proc/PID/fd/N) of a temporary file that process `pid`
// holds open in `folder`: an unnamed one, or one under a hidden ".csdkit-"
// name. Empty when there is none.
fs::path open_temporary(pid_t pid, const fs::path& folder);

// Watches process `pid` until it holds a temporary in `folder` of at least
// `size` bytes, then stops it (SIGSTOP) and gives the temporary's size in
// `written`. False when the process ended first; its raw wait status is then
// in `ended`.
bool stop_when_written(pid_t pid, const fs::path& folder, std::uintmax_t size,
                       std::uintmax_t& written, int& ended);

// Leftover temporaries of any csdkit program anywhere under `dir`.
std::vector<fs::path> leftover_temporaries(const fs::path& dir);

// The texts the installer prints on every run and on its ways through.
std::string notice();
std::string image_prompt();
std::string about(const std::string& new_level, const std::string& installed_level);
std::string package_tail();
extern const char* const kTerminated;

// A CSD directory and a product image beside it, both at service levels of
// the same product, with MORVEX and QUILBEX stand-ins on PATH that append
// their name and arguments to a log (QUILBEX also writes KELDO.OUT).
class Scenario {
 public:
  explicit Scenario(const std::string& csd_level = "LCP005",
                    const std::string& image_level = "LCP003");

  const fs::path& root() const { return tree_.path(); }
  fs::path csd;    // the CSD's directory, the installer's current directory
  fs::path image;  // the copied CD-ROM image
  fs::path bin;    // the stand-ins
  fs::path log;    // what the stand-ins were called with

  // The directory as typed at the prompt.
  std::string typed() const { return image.string() + "/"; }
  // csd_dir as the installer builds source paths.
  std::string csd_dir() const { return csd.string(); }

  void list(const std::string& bytes) { put(csd / "service.lst", bytes); }
  // A compressed file of the CSD and the file it replaces in the image,
  // named by a list entry whose separators are backslashes.
  void compressed(const std::string& entry, const std::string& stream,
                  const std::string& old_content);
  // A file the list copies, and the file it replaces.
  void copied(const std::string& entry, const std::string& content, const std::string& old_content);
  fs::path in_csd(const std::string& entry) const;
  fs::path in_image(const std::string& entry) const;

  Environment environment() const;
  RunResult install(const std::string& input, const Environment& extra = {},
                    const RunOptions& options = {}) const;
  std::string standin_log() const;

 private:
  TempTree tree_;
};

}  // namespace csdkit::installer_test
