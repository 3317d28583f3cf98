// Work on numbered items spread over worker threads, with the results
// taken in the items' order: the one thread helper of the project.
//
// run_in_order hands out the indices 0..count-1 to up to `workers` threads.
// Each call of `work` gets the index and the number of its worker
// (0..workers-1), so that a worker can keep its own decoder or encoder.
// `done` runs on the calling thread for every index in increasing order, as
// soon as that index and every one before it are finished: a caller reports
// in list order while the work goes on. `tick`, when given, runs on the
// calling thread about every `tick_interval` while it waits, so that a
// progress display moves even while one long item is being worked on.
//
// Exceptions: the first exception thrown by `work` (on any worker) or by
// `done` or `tick` (on the calling thread) stops the handing out of items;
// the workers finish the item they hold, every thread is joined, and the
// exception is rethrown to the caller. `done` is never called for the item
// that failed nor for any after it (and not for an earlier one a worker had
// not finished when the failure came). Nothing terminates the process.
//
// Threads: a worker thread that cannot start (std::thread throws
// std::system_error when the system has no thread or memory for it) means
// fewer workers; when none can start, the calling thread does all the work
// itself. With one worker no thread is started at all. The result is the
// number of workers that did the work.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>

namespace csdkit {

struct OrderedWork {
  std::function<void(std::size_t index, int worker)> work;
  std::function<void(std::size_t index)> done;  // may be empty
  std::function<void()> tick;                   // may be empty
  std::chrono::milliseconds tick_interval{100};
  // Starts a worker thread; the fault-injection seam of the tests (one that
  // throws std::system_error stands for a system out of threads).
  std::thread (*start_thread)(std::function<void()> body) = nullptr;
};

int run_in_order(std::size_t count, int workers, const OrderedWork& job);

// The number of cores, at least 1.
int default_workers();

}  // namespace csdkit
