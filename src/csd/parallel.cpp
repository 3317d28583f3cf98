// Worker threads with in-order completion: see parallel.h.
#include "csd/parallel.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace csdkit::csd {

namespace {

// The progress line: drawn at most ten times a second, after the first
// second, only on a terminal.
class ProgressLine {
 public:
  // The line is enabled only for a nonempty label on a terminal stderr. next_ starts one second
  // after start_, so nothing is drawn during the first second.
  ProgressLine(std::string label, std::size_t total)
      : label_(std::move(label)),
        total_(total),
        enabled_(!label_.empty() && ::isatty(STDERR_FILENO) == 1),
        start_(std::chrono::steady_clock::now()),
        next_(start_ + std::chrono::seconds(1)) {}
  ~ProgressLine() { wipe(); }

  void show(std::size_t done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return;
    // Each drawing pushes the next one 100 ms ahead, which holds the rate to ten a second.
    next_ = now + std::chrono::milliseconds(100);
    // fprintf's count includes the leading '\r'. For "\rtest: 12/340 files" it returns 19, so
    // shown_ is 18, the visible width wipe must blank.
    shown_ = static_cast<std::size_t>(
                 std::fprintf(stderr, "\r%s: %zu/%zu files", label_.c_str(), done, total_)) -
             1;
    std::fflush(stderr);
  }
  void wipe() {
    // If nothing was drawn, nothing is written, so stderr output that is not a terminal stays
    // untouched.
    if (shown_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown_), "");
    std::fflush(stderr);
    shown_ = 0;
  }

 private:
  std::string label_;
  std::size_t total_;
  bool enabled_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point next_;
  std::size_t shown_ = 0;
};

}  // namespace

int default_jobs() {
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void run_in_order(std::size_t count, int jobs, const std::function<void(std::size_t, int)>& work,
                  const std::function<void(std::size_t)>& done, const std::string& label) {
  ProgressLine progress(label, count);
  // jobs is clamped to 1..max(count,1). For example, 8 jobs over 3 entries start 3 threads, and a
  // count of 0 gives one job and an empty loop.
  jobs = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(jobs, 1)),
                                                std::max<std::size_t>(count, 1)));
  if (jobs == 1) {
    for (std::size_t i = 0; i < count; ++i) {
      work(i, 0);
      progress.wipe();
      done(i);
      progress.show(i + 1);
    }
    return;
  }
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished_one;
  std::vector<char> finished(count, 0);
  std::vector<std::thread> workers;
  for (int w = 0; w < jobs; ++w)
    workers.emplace_back([&, w] {
      // Each worker takes the next unclaimed index from the shared atomic counter until it passes
      // count.
      for (std::size_t i; (i = next.fetch_add(1)) < count;) {
        work(i, w);
        std::lock_guard<std::mutex> lock(mutex);
        finished[i] = 1;
        // Only the calling thread waits on this condition, so waking one waiter is enough.
        finished_one.notify_one();
      }
    });
  for (std::size_t i = 0; i < count; ++i) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      // The lock is released before done runs, so workers finishing later indices are not held up
      // while done prints.
      finished_one.wait(lock, [&] { return finished[i] != 0; });
    }
    progress.wipe();
    done(i);
    progress.show(i + 1);
  }
  // Every index was already seen finished above, so these joins only wait for the threads to leave
  // their loops.
  for (std::thread& t : workers) t.join();
}

}  // namespace csdkit::csd
