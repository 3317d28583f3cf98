// The class sweep: the one promotion rule of the byte rank list and both
// regions of the phrase table.
//
// An item used at a rank of class k >= 1 trades places with a rank of class
// k - 1. That rank is found by stepping a per-class cursor cyclically through
// the class: a rank whose hit count is 0 is taken (the cursor stays on it);
// every rank passed over loses 1. Counts are bounded, so the sweep ends.
#pragma once

#include <cstdint>

namespace csdkit {

// cursor: the class's cursor; first/end: the class's ranks [first, end).
template <class Count>
inline int class_sweep(std::int16_t& cursor, Count* hit_count, int first, int end) {
  int c = cursor;
  for (;;) {
    if (++c == end) c = first;
    if (hit_count[c] == 0) break;
    --hit_count[c];
  }
  cursor = static_cast<std::int16_t>(c);
  return c;
}

}  // namespace csdkit
