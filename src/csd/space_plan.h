// The room an install needs on the image's file system, step by step.
//
// csdinstall replaces one file at a time through a temporary beside it: at
// each step the image holds what earlier steps added, the old file and the
// new one being written. So the room needed at a step is the growth so far
// plus the new file's size, and after the step the growth changes by the
// new size less the old one. The run stops at the first step whose need
// passes the free space: that entry is the one to name, not the step with
// the largest need (often the level file, which comes last).
#pragma once

#include <cstdint>

namespace csdkit::csd {

class SpacePlan {
 public:
  explicit SpacePlan(std::uint64_t free_bytes) : free_(free_bytes) {}

  // One step: a file of `size` bytes written over one of `old_size` (0 for a
  // new file). True when this is the first step whose need passes the free
  // space; needed() then gives that need.
  bool step(std::uint64_t size, std::uint64_t old_size) {
    const std::uint64_t need = growth_ + size;
    growth_ = need > old_size ? need - old_size : 0;
    if (full_ || need <= free_) return false;
    full_ = true;
    needed_ = need;
    return true;
  }
  std::uint64_t needed() const { return needed_; }
  std::uint64_t free_bytes() const { return free_; }

 private:
  std::uint64_t free_;
  std::uint64_t growth_ = 0;
  std::uint64_t needed_ = 0;
  bool full_ = false;
};

}  // namespace csdkit::csd
