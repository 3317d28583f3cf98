// Progress line and summary text; see progress.h.
#include "tools/progress.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <system_error>

namespace csdkit::tools {

namespace {

// The line appears once the work has gone on this long...
constexpr auto kFirstDraw = std::chrono::milliseconds(500);
// ...and is redrawn this often.
constexpr auto kInterval = std::chrono::milliseconds(100);

}  // namespace

std::string format_size(std::uint64_t bytes) {
  char text[64];
  // Sizes below 10240 are shown exactly. From there the size is divided by 1024 until it drops
  // under 1024 or reaches TiB: 1536000 gives 1500 KiB, then "1.5 MiB". Beyond that, TiB values
  // simply grow.
  if (bytes < 10240) {
    std::snprintf(text, sizeof text, "%" PRIu64 " bytes", bytes);
  } else {
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(bytes) / 1024.0;
    int u = 0;
    while (v >= 1024.0 && u < 3) {
      v /= 1024.0;
      ++u;
    }
    std::snprintf(text, sizeof text, "%.1f %s", v, units[u]);
  }
  return text;
}

std::string summary_text(std::uint64_t in_bytes, std::uint64_t out_bytes, std::uint64_t packed,
                         std::uint64_t expanded, double seconds) {
  char text[160];
  std::string head = format_size(in_bytes) + " -> " + format_size(out_bytes);
  // With nothing expanded the ratio is left out rather than dividing by zero.
  if (expanded > 0)
    std::snprintf(text, sizeof text, " (ratio %.3f)",
                  static_cast<double>(packed) / static_cast<double>(expanded));
  else
    text[0] = '\0';
  head += text;
  // The rate counts the larger side, so packing and expanding the same data show similar rates.
  const std::uint64_t work = in_bytes > out_bytes ? in_bytes : out_bytes;
  std::snprintf(text, sizeof text, ", %.2f s", seconds);
  head += text;
  // With zero seconds measured there is no rate to give.
  if (seconds > 0)
    head +=
        ", " + format_size(static_cast<std::uint64_t>(static_cast<double>(work) / seconds)) + "/s";
  return head;
}

bool progress_wanted(bool quiet, bool data_to_stdout) {
  if (quiet || !::isatty(STDERR_FILENO)) return false;
  return !(data_to_stdout && ::isatty(STDOUT_FILENO));
}

Progress::Progress(std::string label, std::uint64_t input_size, bool enabled)
    : label_(std::move(label)),
      input_size_(input_size),
      start_(Clock::now()),
      next_draw_(start_ + kFirstDraw) {
  // A disabled Progress starts no thread and is already finished. Updates then draw nothing, and
  // finish() finds no line to wipe.
  if (!enabled) {
    finished_ = true;
    return;
  }
  try {
    redraws_ = std::thread([this] { redraw_until_finished(); });
  } catch (const std::system_error&) {
    drawn_here_ = true;
  }
}

double Progress::seconds() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

void Progress::redraw_until_finished() {
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_until returns false only when the deadline passes with finished_ still false, which
  // triggers one draw. The predicate also absorbs spurious wakeups, and setting finished_ ends the
  // loop. The first draw comes at 500 ms and then one every 100 ms.
  while (!wake_.wait_until(lock, next_draw_, [this] { return finished_; })) {
    const Clock::time_point now = Clock::now();
    draw(now);
    next_draw_ = now + kInterval;
  }
}

void Progress::draw_if_due() {
  const Clock::time_point now = Clock::now();
  // The time is compared before locking, so most updates return without taking the mutex.
  if (now < next_draw_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Once finish() has run, no update can redraw the line it wiped.
  if (finished_) return;
  draw(now);
  next_draw_ = now + kInterval;
}

void Progress::draw(Clock::time_point now) {
  const std::uint64_t input_done = input_done_.load(std::memory_order_relaxed);
  const std::uint64_t bytes = bytes_.load(std::memory_order_relaxed);
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  std::string line = "\r" + label_ + ": ";
  if (input_size_ > 0) {
    // The share is capped at 100 when more than the known size was done. For example, 5000 of
    // 20000 bytes shows 25%.
    const std::uint64_t percent = input_done >= input_size_ ? 100 : input_done * 100 / input_size_;
    line += std::to_string(percent) + "%, ";
  }
  line += format_size(bytes);
  if (elapsed > 0)
    line +=
        ", " + format_size(static_cast<std::uint64_t>(static_cast<double>(bytes) / elapsed)) + "/s";
  // The length leaves out the leading '\r'. When a shorter line follows a longer one, spaces cover
  // the rest: 35 after 40 adds 5.
  const std::size_t length = line.size() - 1;
  if (length < shown_) line += std::string(shown_ - length, ' ');
  shown_ = length;
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void Progress::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  wake_.notify_all();
  // The thread is joined before the wipe so that it cannot draw the line again afterwards.
  if (redraws_.joinable()) redraws_.join();
  if (shown_ == 0) return;
  // The wipe is a return, shown_ spaces and a return, leaving the cursor at the start of a blank
  // line for the next message.
  std::string wipe(shown_ + 2, ' ');
  wipe.front() = '\r';
  wipe.back() = '\r';
  std::fwrite(wipe.data(), 1, wipe.size(), stderr);
  shown_ = 0;
}

}  // namespace csdkit::tools
