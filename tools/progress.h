// Progress on a terminal, and the one-line summary of -v.
//
// A long pack, expand or verify shows one line on standard error, redrawn
// in place with a carriage return: the share of the input done when the
// input's size is known (for pack the share packed, not merely read), the
// bytes done, and their rate. It appears only when standard error is a
// terminal, once the work has gone on for half a second (a short run shows
// nothing), and is redrawn ten times a second by a thread of its own, so
// that it moves from the first second on even while the work reports
// nothing (a pack comparing attempts, a trial); the work only stores its
// counts. When that thread cannot start, the line is drawn from update()
// instead. It is wiped before anything else is printed. -q turns it off,
// and so does writing data to standard output on the same terminal, where
// the two would mix.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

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

  // `input_done` bytes of the input done (the share shown), `bytes` bytes
  // of work done (what the line shows and the rate counts). Any thread may
  // call it.
  void update(std::uint64_t input_done, std::uint64_t bytes) {
    input_done_.store(input_done, std::memory_order_relaxed);
    bytes_.store(bytes, std::memory_order_relaxed);
    if (drawn_here_) draw_if_due();
  }
  // Stops the redraws and wipes the line, if one is shown.
  void finish();
  // Seconds since the start.
  double seconds() const;

 private:
  void redraw_until_finished();
  void draw_if_due();
  void draw(Clock::time_point now);

  const std::string label_;
  const std::uint64_t input_size_;
  const Clock::time_point start_;
  std::atomic<std::uint64_t> input_done_{0};
  std::atomic<std::uint64_t> bytes_{0};
  Clock::time_point next_draw_;
  std::size_t shown_ = 0;    // length of the line on the terminal, 0 when none
  bool drawn_here_ = false;  // no thread of its own: update() draws
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;
  std::thread redraws_;
};

}  // namespace csdkit::tools
