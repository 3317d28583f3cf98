// Worker threads with in-order completion and exceptions carried to the
// caller: see ordered_work.h.
#include "common/ordered_work.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

namespace csdkit {

namespace {

using Clock = std::chrono::steady_clock;

std::thread start_plain(std::function<void()> body) {
  return std::thread(std::move(body));
}

// Calls `tick` when its interval has passed since the last call.
class Ticker {
 public:
  explicit Ticker(const OrderedWork& job) : job_(job), next_(Clock::now() + job.tick_interval) {}
  void maybe() {
    if (!job_.tick || Clock::now() < next_) return;
    next_ = Clock::now() + job_.tick_interval;
    job_.tick();
  }
  Clock::time_point next() const { return next_; }

 private:
  const OrderedWork& job_;
  Clock::time_point next_;
};

int run_here(std::size_t count, const OrderedWork& job) {
  Ticker ticker(job);
  for (std::size_t i = 0; i < count; ++i) {
    job.work(i, 0);
    if (job.done) job.done(i);
    ticker.maybe();
  }
  return 1;
}

}  // namespace

int default_workers() {
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int run_in_order(std::size_t count, int workers, const OrderedWork& job) {
  workers = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(workers, 1)),
                                                   std::max<std::size_t>(count, 1)));
  // One worker works on the calling thread, unless the caller wants its
  // tick while an item is worked on.
  if (workers == 1 && (!job.tick || count == 0)) return run_here(count, job);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<char> finished(count, 0);  // guarded by `mutex`
  std::exception_ptr failure;            // the first worker's exception, guarded by `mutex`
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};

  auto body = [&](int worker) {
    while (!stop.load(std::memory_order_relaxed)) {
      const std::size_t i = next.fetch_add(1);
      if (i >= count) return;
      try {
        job.work(i, worker);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
        stop = true;
        if (job.cancel != nullptr) *job.cancel = true;
        changed.notify_all();
        return;
      }
      std::lock_guard<std::mutex> lock(mutex);
      finished[i] = 1;
      changed.notify_all();
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(workers));
  auto start = job.start_thread != nullptr ? job.start_thread : start_plain;
  for (int w = 0; w < workers; ++w) {
    try {
      threads.push_back(start([&body, w] { body(w); }));
    } catch (const std::system_error&) {
      break;  // no more threads: fewer workers
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  if (threads.empty()) return run_here(count, job);

  std::exception_ptr here;  // from done or tick
  Ticker ticker(job);
  try {
    for (std::size_t i = 0; i < count; ++i) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        while (finished[i] == 0 && !failure) {
          if (!job.tick) {
            changed.wait(lock);
            continue;
          }
          changed.wait_until(lock, ticker.next());
          lock.unlock();
          ticker.maybe();
          lock.lock();
        }
        if (finished[i] == 0) break;  // a worker failed before this item was done
      }
      if (job.done) job.done(i);
      ticker.maybe();
    }
  } catch (...) {
    here = std::current_exception();
    if (job.cancel != nullptr) *job.cancel = true;
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
  if (here) std::rethrow_exception(here);
  return static_cast<int>(threads.size());
}

}  // namespace csdkit
