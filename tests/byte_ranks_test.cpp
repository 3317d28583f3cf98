// Byte rank list: the promotion rule, its counts, cursors and wrap-arounds.
#include "model/byte_ranks.h"

#include <gtest/gtest.h>

namespace csdkit {
namespace {

ByteRankList fresh() {
  ByteRankList l;
  byte_rank_classes_set(l);
  byte_ranks_reset(l);
  return l;
}

void expect_inverse(const ByteRankList& l) {
  for (int r = 0; r < 256; ++r) ASSERT_EQ(l.byte_to_rank[l.rank_to_byte[r]], r);
}

TEST(ByteRanks, ClassTables) {
  ByteRankList l = fresh();
  const int last_rank[6] = {7, 15, 31, 63, 127, 255};
  for (int k = 0, r = 0; k < 6; ++k)
    for (; r <= last_rank[k]; ++r) EXPECT_EQ(l.byte_class_of_rank[r], k) << r;
  const int cursors[5] = {-1, 7, 15, 31, 63};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(l.byte_class_cursor[k], cursors[k]);
}

TEST(ByteRanks, FourOccurrencesClimbToRankZero) {
  ByteRankList l = fresh();
  byte_rank_promote(l, 0x41);
  EXPECT_EQ(l.byte_hit_count[65], 8);
  EXPECT_EQ(l.byte_class_cursor[3], 32);
  EXPECT_EQ(l.rank_to_byte[32], 0x41);
  EXPECT_EQ(l.rank_to_byte[65], 0x20);
  byte_rank_promote(l, 0x41);
  EXPECT_EQ(l.byte_hit_count[32], 6);
  EXPECT_EQ(l.byte_to_rank[0x41], 16);
  byte_rank_promote(l, 0x41);
  EXPECT_EQ(l.byte_hit_count[16], 4);
  EXPECT_EQ(l.byte_to_rank[0x41], 8);
  byte_rank_promote(l, 0x41);
  EXPECT_EQ(l.byte_hit_count[8], 2);
  EXPECT_EQ(l.byte_to_rank[0x41], 0);
  EXPECT_EQ(l.byte_class_cursor[0], 0);
  for (int i = 1; i <= 12; ++i) {
    byte_rank_promote(l, 0x41);
    EXPECT_EQ(l.byte_to_rank[0x41], 0);
    EXPECT_EQ(l.byte_hit_count[0], std::min(i, 10));
  }
  expect_inverse(l);
}

TEST(ByteRanks, HighRankLeavesNoCount) {
  ByteRankList l = fresh();
  byte_rank_promote(l, 200);
  EXPECT_EQ(l.byte_to_rank[200], 64);
  EXPECT_EQ(l.rank_to_byte[200], 64);
  for (int r = 0; r < 128; ++r) EXPECT_EQ(l.byte_hit_count[r], 0) << r;
}

// Sweeps wrap inside their class: a class-0 sweep passes rank 7 to rank 0,
// a class-4 sweep passes rank 127 to rank 64.
TEST(ByteRanks, SweepWrapsInsideClass) {
  ByteRankList l = fresh();
  for (int b = 8; b < 16; ++b) byte_rank_promote(l, static_cast<std::uint8_t>(b));
  EXPECT_EQ(l.byte_class_cursor[0], 7);
  byte_rank_promote(l, 0);  // at rank 8 now
  EXPECT_EQ(l.byte_class_cursor[0], 0);
  EXPECT_EQ(l.byte_to_rank[0], 0);
  // Class 4 wraps at 127 -> 64.
  ByteRankList m = fresh();
  for (int b = 128; b < 128 + 65; ++b) byte_rank_promote(m, static_cast<std::uint8_t>(b));
  EXPECT_EQ(m.byte_class_cursor[4], 64);
  expect_inverse(m);
}

// With every rank of the target class counted, the sweep circles the class,
// lowering each count once per pass, and stops at the first zero.
TEST(ByteRanks, SweepCirclesUntilACountIsZero) {
  ByteRankList l = fresh();
  for (int r = 0; r < 8; ++r) l.byte_hit_count[r] = 2;
  l.byte_hit_count[5] = 1;
  byte_rank_promote(l, 8);  // rank 8, class 1 -> sweep over class 0
  // Pass 1 lowers 0..7 (rank 5 to 0), pass 2 lowers 0..4 and stops at 5.
  EXPECT_EQ(l.byte_class_cursor[0], 5);
  EXPECT_EQ(l.byte_to_rank[8], 5);
  for (int r = 0; r < 5; ++r) EXPECT_EQ(l.byte_hit_count[r], 0) << r;
  for (int r = 6; r < 8; ++r) EXPECT_EQ(l.byte_hit_count[r], 1) << r;
  EXPECT_EQ(l.byte_hit_count[8], 2);
  EXPECT_EQ(l.rank_to_byte[8], 5);
}

}  // namespace
}  // namespace csdkit
