// The byte rank list: the 256 byte values in an order that adapts to the
// data. A literal token carries a rank, not a value. Every output byte is
// promoted once, in output order: a value at a rank of class k >= 1 climbs
// to class k - 1 by a class sweep and leaves the count 2k at its old rank
// (class 5 ranks have no count); a class-0 value only raises its count
// (capped at 10), which lets it outlast more sweeps.
#pragma once

#include <cstdint>

namespace csdkit {

inline constexpr int BYTE_CLASS_COUNT = 6;
// The fixed rank classes: first ranks and extra-bit counts.
inline constexpr std::uint8_t BYTE_CLASS_BASE[BYTE_CLASS_COUNT] = {0, 8, 16, 32, 64, 128};
inline constexpr std::uint8_t BYTE_CLASS_BITS[BYTE_CLASS_COUNT] = {3, 3, 4, 5, 6, 7};

struct ByteRankList {
  std::uint8_t rank_to_byte[256];
  std::uint8_t byte_to_rank[256];
  std::uint8_t byte_class_base[BYTE_CLASS_COUNT];
  std::uint8_t byte_class_bits[BYTE_CLASS_COUNT];
  std::uint8_t byte_class_of_rank[256];
  std::uint8_t byte_hit_count[128];
  std::int16_t byte_class_cursor[BYTE_CLASS_COUNT - 1];
};

// Sets the fixed class tables (done at the start of every stream).
void byte_rank_classes_set(ByteRankList& list);
// Initial order: rank v holds value v; counts 0; cursors before each class.
void byte_ranks_reset(ByteRankList& list);

// Promotion of a value standing in class k >= 1 at rank r.
void byte_rank_climb(ByteRankList& list, std::uint8_t b, int r, int k);

// Called once for every output byte, so the class-0 case is kept inline
// (and tested against the fixed class boundary, one load less per byte).
inline void byte_rank_promote(ByteRankList& list, std::uint8_t b) {
  int r = list.byte_to_rank[b];
  if (r < BYTE_CLASS_BASE[1]) {
    list.byte_hit_count[r] =
        static_cast<std::uint8_t>(list.byte_hit_count[r] + (list.byte_hit_count[r] < 10));
    return;
  }
  byte_rank_climb(list, b, r, list.byte_class_of_rank[r]);
}

}  // namespace csdkit
