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
// time instead of a rank at a time. The word holding the cursor's next rank
// is rotated so that this rank is lane 0 and the lanes after it follow in
// sweep order; the first zero count is found with the usual zero-byte test,
// every lane passed over loses 1 by one subtraction (those lanes are all
// non-zero, so no lane borrows from the next), and the word is rotated back.
// In a class of one word (classes 0 and 1 of the byte rank list, where most
// sweeps happen, and pair class 0) the rotated word is the whole cycle round
// the class, wrap included, so one word operation ends almost every sweep.
// In a longer class the lanes rotated in from below the start come later in
// the sweep, so they are first forced to 1 (no zero, and no borrow from them
// can fake one). A word without a zero where the sweep may stop is lowered
// in the lanes swept and the sweep moves on a word at a time, from the last
// word of the class back to the first. The result is exactly that of
// stepping rank by rank.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

namespace csdkit {

namespace class_sweep_detail {

inline constexpr std::uint64_t kOnes = 0x0101010101010101u;
inline constexpr std::uint64_t kHighs = 0x8080808080808080u;
// kLanesBelow[i]: the lanes 0..i-1 of a word.
inline constexpr std::uint64_t kLanesBelow[9] = {
    0,           0xff,           0xffff,           0xffffff,          0xffffffff,
    0xffffffffff, 0xffffffffffff, 0xffffffffffffff, 0xffffffffffffffff};

// kOnesBelow[i]: the value 1 in each of the lanes 0..i-1.
inline constexpr std::uint64_t kOnesBelow[8] = {
    kLanesBelow[0] & kOnes, kLanesBelow[1] & kOnes, kLanesBelow[2] & kOnes, kLanesBelow[3] & kOnes,
    kLanesBelow[4] & kOnes, kLanesBelow[5] & kOnes, kLanesBelow[6] & kOnes, kLanesBelow[7] & kOnes};

}  // namespace class_sweep_detail

// The rest of a sweep of a class of several words, whose word at `base` has
// no zero where the sweep may stop and has been lowered: whole words from
// the next one on.
inline int class_sweep_words(std::int16_t& cursor, std::uint8_t* counts, int first, int end,
                             int base) {
  using namespace class_sweep_detail;
  for (;;) {
    base += 8;
    if (base == end) base = first;
    std::uint64_t w;
    std::memcpy(&w, counts + base, sizeof w);  // lane i = rank base + i
    const std::uint64_t zero = (w - kOnes) & ~w & kHighs;
    if (zero != 0) {
      const int lane = std::countr_zero(zero) >> 3;
      w -= kLanesBelow[lane] & kOnes;
      std::memcpy(counts + base, &w, sizeof w);
      cursor = static_cast<std::int16_t>(base + lane);
      return base + lane;
    }
    w -= kOnes;
    std::memcpy(counts + base, &w, sizeof w);
  }
}

// cursor: the class's cursor; counts: the region's hit counts; first/end:
// the class's ranks [first, end), both multiples of 8; one_word: whether the
// class is the one word end - first == 8 (callers know it of their class,
// most of them as a constant).
inline int class_sweep(std::int16_t& cursor, std::uint8_t* counts, int first, int end,
                             bool one_word) {
  using namespace class_sweep_detail;
  assert(first % 8 == 0 && end % 8 == 0 && first < end && one_word == (end - first == 8));
  int p = cursor + 1;
  if (p == end) p = first;
  int base = p & ~7;
  const int start = p & 7;
  std::uint64_t w;
  std::memcpy(&w, counts + base, sizeof w);
  std::uint64_t x = std::rotr(w, 8 * start);  // lane i = rank p + i (cyclically in the word)
  // The lanes below p come later in the sweep unless the class is this one word.
  // (A mask, not a choice: a branch here would be mispredicted as often as
  // the sweeps alternate between classes.)
  const std::uint64_t later = kOnesBelow[start] & (std::uint64_t{one_word} - 1);
  const std::uint64_t y = std::rotr(w | later, 8 * start);
  std::uint64_t zero = (y - kOnes) & ~y & kHighs;
  if (zero == 0) [[unlikely]] {
    if (!one_word) {
      w -= ~kLanesBelow[start] & kOnes;
      std::memcpy(counts + base, &w, sizeof w);
      return class_sweep_words(cursor, counts, first, end, base);
    }
    // Whole passes round the class, each lowering every count by 1.
    do {
      x -= kOnes;
      zero = (x - kOnes) & ~x & kHighs;
    } while (zero == 0);
  }
  const int lane = std::countr_zero(zero) >> 3;
  x -= kLanesBelow[lane] & kOnes;
  w = std::rotl(x, 8 * start);
  std::memcpy(counts + base, &w, sizeof w);
  const int rank = base + ((start + lane) & 7);
  cursor = static_cast<std::int16_t>(rank);
  return rank;
}

}  // namespace csdkit
