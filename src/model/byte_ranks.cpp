// Byte rank list.
#include "model/byte_ranks.h"

namespace csdkit {

// Walks ranks and classes upward together; with bases 0, 8, 16, 32, 64 and 128, rank 20 gets class
// 2 and rank 200 class 5.
void byte_rank_classes_set(ByteRankList& list) {
  for (int k = 0; k < BYTE_CLASS_COUNT; ++k) {
    list.byte_class_base[k] = BYTE_CLASS_BASE[k];
    list.byte_class_bits[k] = BYTE_CLASS_BITS[k];
  }
  for (int r = 0, k = 0; r < 256; ++r) {
    while (k + 1 < BYTE_CLASS_COUNT && r >= list.byte_class_base[k + 1]) ++k;
    list.byte_class_of_rank[r] = static_cast<std::uint8_t>(k);
  }
}

// byte_rank_classes_set must run first, because the bases are read from the list.
void byte_ranks_reset(ByteRankList& list) {
  for (int k = 0; k < BYTE_CLASS_COUNT - 1; ++k)
    list.byte_class_cursor[k] = static_cast<std::int16_t>(list.byte_class_base[k] - 1);
  for (int v = 0; v < 256; ++v) {
    list.rank_to_byte[v] = static_cast<std::uint8_t>(v);
    list.byte_to_rank[v] = static_cast<std::uint8_t>(v);
  }
  for (auto& h : list.byte_hit_count) h = 0;
}

}  // namespace csdkit
