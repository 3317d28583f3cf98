// The byte rank list: the 256 byte values in an order that adapts to the
// data. A literal token carries a rank, not a value. Every output byte is
// promoted once, in output order: a value at a rank of class k >= 1 climbs
// to class k - 1 by a class sweep and leaves the count 2k at its old rank
// (class 5 ranks have no count); a class-0 value only raises its count
// (capped at 10), which lets it outlast more sweeps.
//
// Promotion runs once for every output byte, so all of it is inline here:
// the class sweep works a word of eight counts at a time (class_sweep.h),
// the class of a rank is computed from the fixed class boundaries instead
// of loaded, and a token's bytes are promoted by one loop that reads the
// next byte's rank before the current byte's trade is stored.
#pragma once

#include <bit>
#include <cstdint>

#include "model/class_sweep.h"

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
  // Ranks 0..127 (classes 0..4) have a count. Ranks 128..255 have none: their
  // lanes only take the count that a climb leaves behind, unconditionally, and
  // are never read, so a climb needs no test of its class.
  std::uint8_t byte_hit_count[256];
  std::int16_t byte_class_cursor[BYTE_CLASS_COUNT - 1];
};

// Sets the fixed class tables (done at the start of every stream).
void byte_rank_classes_set(ByteRankList& list);
// Initial order: rank v holds value v; counts 0; cursors before each class.
void byte_ranks_reset(ByteRankList& list);

// The class of rank r: the fixed classes start at 0, 8, 16, 32, 64 and 128,
// so it is the bit width of r / 8.
inline int byte_rank_class(int r) {
  return std::bit_width(static_cast<unsigned>(r) >> 3);
}

// The rank a value at rank r of class k >= 1 climbs to: sets r's count (the
// displaced value will stand there under it; for a class-5 rank an unread
// lane) and sweeps class k - 1.
inline int byte_rank_climb_target(ByteRankList& list, int r, int k) {
  list.byte_hit_count[r] = static_cast<std::uint8_t>(2 * k);
  // Classes 0 and 1 are one word each; 2, 3 and 4 are two, four and eight.
  return class_sweep(list.byte_class_cursor[k - 1], list.byte_hit_count,
                           BYTE_CLASS_BASE[k - 1], BYTE_CLASS_BASE[k], k <= 2);
}

// Promotion of a value standing in class k >= 1 at rank r.
inline void byte_rank_climb(ByteRankList& list, std::uint8_t b, int r, int k) {
  const int v = byte_rank_climb_target(list, r, k);
  const std::uint8_t t = list.rank_to_byte[v];
  list.rank_to_byte[v] = b;
  list.rank_to_byte[r] = t;
  list.byte_to_rank[b] = static_cast<std::uint8_t>(v);
  list.byte_to_rank[t] = static_cast<std::uint8_t>(r);
}

// Called once for every output byte, so the class-0 case is kept inline
// (and tested against the fixed class boundary, one load less per byte).
inline void byte_rank_promote(ByteRankList& list, std::uint8_t b) {
  const int r = list.byte_to_rank[b];
  if (r < BYTE_CLASS_BASE[1]) {
    list.byte_hit_count[r] =
        static_cast<std::uint8_t>(list.byte_hit_count[r] + (list.byte_hit_count[r] < 10));
    return;
  }
  byte_rank_climb(list, b, r, byte_rank_class(r));
}

// byte_rank_promote for bytes[0], bytes[1] ... bytes[n - 1] in turn (n >= 1).
// The rank of the next byte is read before this byte's trade is stored and
// corrected when the trade moved it (it is b, now at v, or the displaced
// value t, now at r), so that read does not wait for the stores.
inline void byte_rank_promote_run(ByteRankList& list, const std::uint8_t* bytes, int n) {
  int i = 0;
  int r = list.byte_to_rank[bytes[0]];
  for (;;) {
    if (r < BYTE_CLASS_BASE[1]) {
      std::uint8_t& count = list.byte_hit_count[r];
      count = static_cast<std::uint8_t>(count + (count < 10));
      if (++i == n) return;
      r = list.byte_to_rank[bytes[i]];
      continue;
    }
    const std::uint8_t b = bytes[i];
    const int v = byte_rank_climb_target(list, r, byte_rank_class(r));
    const std::uint8_t t = list.rank_to_byte[v];
    const bool more = ++i != n;
    int next_rank = 0;
    if (more) {
      const std::uint8_t c = bytes[i];
      next_rank = list.byte_to_rank[c];
      next_rank = c == b ? v : c == t ? r : next_rank;
    }
    list.rank_to_byte[v] = b;
    list.rank_to_byte[r] = t;
    list.byte_to_rank[b] = static_cast<std::uint8_t>(v);
    list.byte_to_rank[t] = static_cast<std::uint8_t>(r);
    if (!more) return;
    r = next_rank;
  }
}

}  // namespace csdkit
