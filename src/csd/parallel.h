// Work on a list's entries spread over worker threads, with what is
// reported about them kept in the list's order.
//
// run_in_order hands out the indices 0..count-1 to `jobs` threads; each call
// of `work` gets the index and the number of its worker (0..jobs-1), so that
// a worker can keep its own decoder or encoder. `done` runs on the calling
// thread for every index in increasing order, as soon as that index and
// every one before it are finished: output appears in list order while the
// work goes on. With one job everything runs on the calling thread.
//
// A progress line ("csdkit: test: 12/340 files") is drawn on standard error
// when it is a terminal and the run has lasted more than a second; it is
// wiped before `done` prints and at the end.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace csdkit::csd {

// The number of cores, at least 1.
int default_jobs();

void run_in_order(std::size_t count, int jobs, const std::function<void(std::size_t, int)>& work,
                  const std::function<void(std::size_t)>& done, const std::string& label = "");

}  // namespace csdkit::csd
