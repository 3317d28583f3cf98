// The match finder: hash chains over 4-byte prefixes.
//
// A match is 4..153 bytes at a distance of 1..window_size, and its price
// depends only on its distance class and length class: the extra bits are
// raw, so every distance inside a class costs the same. The finder therefore
// walks a chain from the nearest candidate outward and keeps, for each
// distance class, the longest match, and only matches longer than every
// nearer one (a shorter, farther match is never cheaper). At most four
// matches come back, nearest first, lengths strictly increasing.
//
// Positions are indexes into the encoder's input buffer. Entering positions
// is a step of its own, separate from finding: the finder keeps a cursor,
// every position below it has been entered, and enter_until moves it on.
// The parser can thus look at a position again after later positions went
// in: candidates at or after the position searched are passed over, all of
// them, so the answer at a position never depends on how far the cursor
// went beyond it. The chain ring holds 32 Ki positions, enough for the
// window (24960) plus what may be entered beyond the position searched (the
// parser's block of at most 2047 bytes, its margin and a token); when the
// buffer slides, every stored position moves down with it and those that
// fall off become empty.
#pragma once

#include <cstdint>
#include <vector>

#include "model/stream_params.h"

namespace csdkit {

struct Match {
  std::uint16_t distance;
  std::uint16_t length;
};

class MatchFinder {
 public:
  static constexpr int kHashBits = 15;
  static constexpr int kRingBits = 15;

  MatchFinder();

  void clear();
  // Makes position `pos` (4 readable bytes there) findable.
  void insert(const std::uint8_t* base, std::int32_t pos);
  // Enters every position from the cursor up to `end` (exclusive) that has
  // four bytes before `data_end`, and moves the cursor to `end`.
  void enter_until(const std::uint8_t* base, std::int32_t end, std::int32_t data_end) {
    for (; entered_ < end; ++entered_)
      if (entered_ + 4 <= data_end) insert(base, entered_);
  }
  // Matches at `pos` with distance <= max_distance and length <= max_length
  // (max_length >= 4), walking at most `depth` candidates before `pos` and
  // stopping early once one reaches `nice_length`. Returns the count
  // written to out[0..3].
  int find(const std::uint8_t* base, std::int32_t pos, int max_distance, int max_length, int depth,
           int nice_length, const StreamParams& params, Match out[4]) const;
  // Every position moves down by delta (the buffer slid).
  void slide(std::int32_t delta);

 private:
  std::vector<std::int32_t> head_;
  std::vector<std::int32_t> prev_;
  std::int32_t entered_ = 0;
};

}  // namespace csdkit
