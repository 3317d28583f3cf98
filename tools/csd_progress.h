// The progress line of the commands on a whole CSD.
//
// On a terminal, once a run has lasted a second, one line on standard error
// says how far it is: "csdkit: build: 12/340 files, 4.5 MiB of 16.0 MiB".
// The library calls back about ten times a second from the calling thread
// (csdkit/csd.h), also while one long file is being worked on, so the line
// moves from the first second. It is wiped before any other line is
// printed (wipe()) and at the end. Only the calling thread prints: lines of
// different workers never mix.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "csdkit/csd.h"

namespace csdkit::tools {

class CsdProgress {
 public:
  // `enabled`: see progress_wanted() (progress.h).
  CsdProgress(std::string label, bool enabled);
  ~CsdProgress() { wipe(); }
  CsdProgress(const CsdProgress&) = delete;
  CsdProgress& operator=(const CsdProgress&) = delete;

  void show(const csd::Progress& p);
  void wipe();
  double seconds() const;

 private:
  std::string label_;
  bool enabled_;
  std::chrono::steady_clock::time_point start_;
  std::size_t shown_ = 0;
};

}  // namespace csdkit::tools
