// Progress on a terminal, and the one-line summary of -v.
//
// A long pack, expand or verify shows one line on standard error, redrawn
// in place with a carriage return: the bytes done, their rate, and the
// share of the input consumed when the input's size is known. It appears
// only when standard error is a terminal, only once the work has passed a
// few MB, and is redrawn at most ten times a second however often it is
// told about progress; it is wiped before anything else is printed. -q
// turns it off, and so does writing data to standard output on the same
// terminal, where the two would mix.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace csdkit::tools {

// "1234 bytes", "12.3 KiB", "4.5 MiB", "1.2 GiB".
std::string format_size(std::uint64_t bytes);

// "SIZE -> SIZE (ratio R), T s, RATE/s": packed to expanded or the reverse,
// the ratio being the packed size over the expanded one.
std::string summary_text(std::uint64_t in_bytes, std::uint64_t out_bytes, std::uint64_t packed,
                         std::uint64_t expanded, double seconds);

// Whether a command should show progress: standard error is a terminal, -q
// was not given, and the command's data does not go to that terminal too.
bool progress_wanted(bool quiet, bool data_to_stdout);

class Progress {
 public:
  using Clock = std::chrono::steady_clock;

  // `label` starts the line ("csdkit: pack: big.bin"); `input_size` is 0
  // when the input's size is not known.
  Progress(std::string label, std::uint64_t input_size, bool enabled);
  ~Progress() { finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `input_done` bytes of the input consumed, `bytes` bytes of work done
  // (what the line shows and the rate counts).
  void update(std::uint64_t input_done, std::uint64_t bytes) {
    if (enabled_ && bytes >= next_bytes_) tick(input_done, bytes);
  }
  // Wipes the line, if one is shown.
  void finish();
  // Seconds since the start.
  double seconds() const;

 private:
  void tick(std::uint64_t input_done, std::uint64_t bytes);

  std::string label_;
  std::uint64_t input_size_;
  bool enabled_;
  std::uint64_t next_bytes_;  // no look at the clock before this many bytes
  Clock::time_point start_;
  Clock::time_point next_draw_;
  std::size_t shown_ = 0;  // length of the line on the terminal, 0 when none
};

}  // namespace csdkit::tools
