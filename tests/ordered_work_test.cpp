// The project's one thread helper (common/ordered_work.h): results taken in
// order whatever order the work finishes in, the edge counts, a worker or
// the caller's callback that throws, and threads that cannot start. Run
// under ThreadSanitizer by `make test-tsan`.
#include "common/ordered_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace csdkit {
namespace {

// Each item sleeps longer the earlier it is, so later items finish first.
TEST(OrderedWork, ResultsInOrderWhateverOrderTheWorkFinishesIn) {
  struct Case {
    std::size_t count;
    int workers;
  };
  const Case cases[] = {{0, 4}, {1, 4}, {3, 8}, {10, 1}, {10, 3}, {64, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " items on " << c.workers << " workers");
    std::vector<std::size_t> results(c.count, 0);
    std::vector<std::size_t> taken;
    std::atomic<int> highest_worker{-1};
    OrderedWork job;
    job.work = [&](std::size_t i, int worker) {
      std::this_thread::sleep_for(std::chrono::microseconds(200 * (c.count - i)));
      results[i] = i * i;
      int seen = highest_worker.load();
      while (worker > seen && !highest_worker.compare_exchange_weak(seen, worker)) {
      }
    };
    job.done = [&](std::size_t i) {
      EXPECT_EQ(results[i], i * i);  // finished and visible before it is taken
      taken.push_back(i);
    };
    const int used = run_in_order(c.count, c.workers, job);
    std::vector<std::size_t> expected(c.count);
    for (std::size_t i = 0; i < c.count; ++i) expected[i] = i;
    EXPECT_EQ(taken, expected);
    // Never more workers than items (and at least one).
    EXPECT_GE(used, 1);
    EXPECT_LE(static_cast<std::size_t>(used), std::max<std::size_t>(c.count, 1));
    EXPECT_LT(highest_worker.load(), used);
  }
}

TEST(OrderedWork, AnExceptionReachesTheCallerAndStopsTheOthers) {
  struct Case {
    const char* what;
    bool in_worker;  // else the caller's done callback throws
    int workers;
  };
  const Case cases[] = {
      {"a worker throws (one worker)", true, 1},
      {"a worker throws (four workers)", true, 4},
      {"done throws (one worker)", false, 1},
      {"done throws (four workers)", false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    constexpr std::size_t kCount = 1000;
    constexpr std::size_t kFailing = 5;
    std::atomic<std::size_t> started{0};
    std::vector<std::size_t> taken;
    OrderedWork job;
    job.work = [&](std::size_t i, int) {
      ++started;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      if (c.in_worker && i == kFailing) throw std::runtime_error("item 5 failed");
    };
    job.done = [&](std::size_t i) {
      if (!c.in_worker && i == kFailing) throw std::runtime_error("item 5 failed");
      taken.push_back(i);
    };
    try {
      run_in_order(kCount, c.workers, job);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "item 5 failed");
    }
    // The others stopped: far from every item was started, and nothing after
    // the failing item was taken.
    EXPECT_LT(started.load(), kCount / 2);
    for (std::size_t i : taken) EXPECT_LT(i, kFailing);
  }
}

// A thread that cannot start means fewer workers; none at all, the caller
// does the work itself. Nothing escapes.
TEST(OrderedWork, ThreadsThatCannotStartMeanFewerWorkers) {
  struct Case {
    int can_start;  // threads the system gives
    int expected_workers;
  };
  const Case cases[] = {{0, 1}, {1, 1}, {2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.can_start << " threads can start");
    static std::atomic<int> left;
    left = c.can_start;
    OrderedWork job;
    std::vector<std::size_t> taken;
    std::atomic<std::size_t> worked{0};
    job.work = [&](std::size_t, int) { ++worked; };
    job.done = [&](std::size_t i) { taken.push_back(i); };
    job.start_thread = [](std::function<void()> body) {
      if (left-- <= 0)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      return std::thread(std::move(body));
    };
    EXPECT_EQ(run_in_order(20, 4, job), c.expected_workers);
    EXPECT_EQ(worked.load(), 20u);
    EXPECT_EQ(taken.size(), 20u);
  }
}

// The tick runs on the calling thread while one long item is worked on.
TEST(OrderedWork, TickRunsWhileALongItemIsWorkedOn) {
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> release{false};
  std::atomic<int> ticks{0};
  OrderedWork job;
  job.work = [&](std::size_t i, int) {
    if (i == 0)
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  job.tick = [&] {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    if (++ticks >= 3) release = true;
  };
  job.tick_interval = std::chrono::milliseconds(1);
  run_in_order(2, 2, job);
  EXPECT_GE(ticks.load(), 3);
}

}  // namespace
}  // namespace csdkit
