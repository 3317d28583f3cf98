// Byte rank list: the promotion rule, its counts, cursors and wrap-arounds.
#include "model/byte_ranks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kit/test_support.h"
#include "model/class_sweep.h"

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

// The promotion rule stepped one rank at a time, straight from its
// definition: the word-at-a-time sweep and the pipelined run must match it.
struct PlainRanks {
  std::uint8_t rank_to_byte[256];
  std::uint8_t byte_to_rank[256];
  std::uint8_t count[128];
  int cursor[5];

  explicit PlainRanks(const ByteRankList& l) {
    std::memcpy(rank_to_byte, l.rank_to_byte, 256);
    std::memcpy(byte_to_rank, l.byte_to_rank, 256);
    std::memcpy(count, l.byte_hit_count, 128);
    for (int k = 0; k < 5; ++k) cursor[k] = l.byte_class_cursor[k];
  }
  void promote(std::uint8_t b) {
    static const int base[7] = {0, 8, 16, 32, 64, 128, 256};
    int r = byte_to_rank[b];
    int k = 0;
    while (r >= base[k + 1]) ++k;
    if (k == 0) {
      if (++count[r] > 10) count[r] = 10;
      return;
    }
    if (k < 5) count[r] = static_cast<std::uint8_t>(2 * k);
    int d = k - 1;
    for (;;) {
      if (++cursor[d] == base[d + 1]) cursor[d] = base[d];
      if (count[cursor[d]] == 0) break;
      --count[cursor[d]];
    }
    int v = cursor[d];
    std::uint8_t t = rank_to_byte[v];
    rank_to_byte[v] = b;
    rank_to_byte[r] = t;
    byte_to_rank[b] = static_cast<std::uint8_t>(v);
    byte_to_rank[t] = static_cast<std::uint8_t>(r);
  }
  void expect_same(const ByteRankList& l) const {
    ASSERT_EQ(std::memcmp(rank_to_byte, l.rank_to_byte, 256), 0);
    ASSERT_EQ(std::memcmp(byte_to_rank, l.byte_to_rank, 256), 0);
    ASSERT_EQ(std::memcmp(count, l.byte_hit_count, 128), 0);
    for (int k = 0; k < 5; ++k) ASSERT_EQ(cursor[k], l.byte_class_cursor[k]) << k;
  }
};

// Random runs of 1..300 bytes (one byte, pairs, long tokens) from narrow and
// wide alphabets, some from counts preset high so sweeps circle a class
// several times, promoted both byte by byte and as runs.
TEST(ByteRanks, RunsAndSingleBytesMatchThePlainRule) {
  test::Rng rng(0x5eed);
  for (int trial = 0; trial < 40; ++trial) {
    ByteRankList l = fresh();
    if (trial % 4 == 3)
      for (auto& c : l.byte_hit_count) c = static_cast<std::uint8_t>(rng.below(11));
    PlainRanks plain(l);
    const unsigned alphabet = trial % 2 ? 256 : 4 + rng.below(40);
    for (int step = 0; step < 400; ++step) {
      std::vector<std::uint8_t> run(1 + rng.below(step % 5 == 0 ? 300 : 4));
      for (auto& b : run)
        b = static_cast<std::uint8_t>(rng.below(2) ? rng.below(alphabet)
                                                   : rng.below(alphabet / 4 + 1));
      if (step % 3 == 0) {
        for (std::uint8_t b : run) byte_rank_promote(l, b);
      } else {
        byte_rank_promote_run(l, run.data(), static_cast<int>(run.size()));
      }
      for (std::uint8_t b : run) plain.promote(b);
      ASSERT_NO_FATAL_FAILURE(plain.expect_same(l)) << trial << " " << step;
    }
    expect_inverse(l);
  }
}

// The sweep on its own, on every start lane of a class of one, two and
// eight words, with counts up to 20 (passes that circle the class).
TEST(ClassSweep, WordSweepMatchesRankByRank) {
  test::Rng rng(7);
  for (int trial = 0; trial < 3000; ++trial) {
    const int words = trial % 3 == 0 ? 1 : trial % 3 == 1 ? 2 : 8;
    const int first = 8 * static_cast<int>(rng.below(3));
    const int end = first + 8 * words;
    std::uint8_t counts[96];
    for (auto& c : counts) c = static_cast<std::uint8_t>(rng.below(3) ? rng.below(21) : 0);
    std::uint8_t expect[96];
    std::memcpy(expect, counts, sizeof counts);
    std::int16_t cursor =
        static_cast<std::int16_t>(first - 1 + static_cast<int>(rng.below(8 * words + 1)));
    if (cursor == end) cursor = static_cast<std::int16_t>(end - 1);
    int c = cursor;
    for (;;) {
      if (++c == end) c = first;
      if (expect[c] == 0) break;
      --expect[c];
    }
    int got = class_sweep(cursor, counts, first, end, words == 1);
    ASSERT_EQ(got, c) << trial;
    ASSERT_EQ(cursor, c) << trial;
    ASSERT_EQ(std::memcmp(counts, expect, sizeof counts), 0) << trial;
  }
}

}  // namespace
}  // namespace csdkit
