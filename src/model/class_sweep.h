// The class sweep: the one promotion rule of the byte rank list and both
// regions of the phrase table.
//
// An item used at a rank of class k >= 1 trades places with a rank of class
// k - 1. That rank is found by stepping a per-class cursor cyclically through
// the class: a rank whose hit count is 0 is taken (the cursor stays on it);
// every rank passed over loses 1. Counts are bounded, so the sweep ends.
//
// The counts are bytes, and every class starts and ends on a multiple of 8
// ranks, so the sweep works on the class a 64-bit word (eight ranks) at a
// time instead of a rank at a time. For the word holding the cursor's next
// rank it finds the first zero count at or after that rank with the usual
// zero-byte test (lanes below the start are first forced to 1, so no borrow
// from them can fake a zero), lowers every lane passed over by 1 with one
// subtraction (those lanes are all non-zero, so no lane borrows from the
// next), and stops; a word without a zero is lowered from the start lane up
// and the sweep moves to the next word, from the last word of the class back
// to the first. The result is exactly that of stepping rank by rank.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

namespace csdkit {

// cursor: the class's cursor; counts: the region's hit counts; first/end:
// the class's ranks [first, end), both multiples of 8.
inline int class_sweep(std::int16_t& cursor, std::uint8_t* counts, int first, int end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  // kLanesBelow[i]: the lanes 0..i-1 of a word.
  static constexpr std::uint64_t kLanesBelow[8] = {
      0, 0xff, 0xffff, 0xffffff, 0xffffffff, 0xffffffffff, 0xffffffffffff, 0xffffffffffffff};
  assert(first % 8 == 0 && end % 8 == 0 && first < end);
  int p = cursor + 1;
  if (p == end) p = first;
  for (;;) {
    const int base = p & ~7;
    const std::uint64_t below = kLanesBelow[p & 7];  // lanes before p
    std::uint64_t w;
    std::memcpy(&w, counts + base, sizeof w);  // lane i = rank base + i
    const std::uint64_t x = w | (below & kOnes);
    const std::uint64_t zero = (x - kOnes) & ~x & kHighs;
    if (zero != 0) {
      const int lane = std::countr_zero(zero) >> 3;
      const std::uint64_t passed = kLanesBelow[lane] & ~below;
      w -= passed & kOnes;
      std::memcpy(counts + base, &w, sizeof w);
      cursor = static_cast<std::int16_t>(base + lane);
      return base + lane;
    }
    w -= ~below & kOnes;
    std::memcpy(counts + base, &w, sizeof w);
    p = base + 8;
    if (p == end) p = first;
  }
}

}  // namespace csdkit
