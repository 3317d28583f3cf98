// Phrase table and model update: where strings are stored, what the capture
// joins, and how entries climb, driven through the stream writer (which runs
// the decoder's model code).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/stream_writer.h"
#include "kit/test_support.h"
#include "model/class_sweep.h"

namespace csdkit {
namespace {

std::string content(const PhraseTable& t, int e) {
  const PhraseEntry& x = t.entries[e];
  std::string s(1, static_cast<char>(x.first_byte));
  s.append(reinterpret_cast<const char*>(x.tail), x.tail_length);
  return s;
}

TEST(PhraseTable, PairsGoToRank56Then57) {
  StreamWriter w(false, 0);
  const PhraseTable& t = w.models().phrases;
  const int P = t.phrase_region_size;
  w.literal('a');
  EXPECT_EQ(t.captured_length, 0);  // first token stores nothing
  w.literal('b');
  EXPECT_EQ(content(t, pair_entry_at(t, 56)), "ab");
  EXPECT_EQ(pair_entry_at(t, 56), P + 56);
  EXPECT_EQ(t.last_slot, -1);  // pairs do not move the slot sweep
}

TEST(PhraseTable, RunOfOneByteAlternatesStoreAndSkip) {
  StreamWriter w(false, 0);
  const PhraseTable& t = w.models().phrases;
  const int P = t.phrase_region_size;
  w.literal('a');
  w.literal('a');
  EXPECT_EQ(content(t, P + 56), "aa");
  EXPECT_EQ(t.captured_length, 2);
  w.literal('a');  // same as the last stored string: skipped
  EXPECT_EQ(t.captured_length, 0);
  EXPECT_EQ(t.entries[P + 57].tail_length, 0);
  w.literal('a');
  EXPECT_EQ(content(t, P + 57), "aa");
  w.literal('a');
  EXPECT_EQ(t.entries[P + 58].tail_length, 0);
  w.literal('a');
  EXPECT_EQ(content(t, P + 58), "aa");
}

// The repeat test against a plain model that keeps the last stored string
// itself, on tokens drawn to repeat often: runs of one or two bytes, pairs
// and phrases just stored, short matches, and resets and stored blocks in
// between. Every capture decision agrees, and the stream decodes to the
// writer's output on one thread and on two.
TEST(PhraseTable, RepeatTestComparesWithTheLastStoredString) {
  for (bool large : {false, true}) {
    StreamWriter w(large, 0);
    const PhraseTable& t = w.models().phrases;
    test::Rng rng(large ? 21 : 12);
    std::string prev;  // the previous token's bytes ("" after a reset)
    std::string last;  // the string stored last ("" when the last decision stored nothing)
    int skips = 0;
    for (int i = 0; i < 6000; ++i) {
      const unsigned pick = rng.below(100);
      if (pick < 2 || (large && pick < 4 && w.emitter().at_check_point())) {
        if (pick < 2) {
          w.reset();
        } else {
          const std::uint8_t raw[3] = {'a', 'b', 'a'};
          w.stored_block(raw, static_cast<int>(rng.below(4)));
        }
        prev.clear();
        last.clear();
        continue;
      }
      const std::size_t before = w.output_size();
      bool is_match = false;
      if (pick < 60) {
        w.literal(rng.below(4) ? 'a' : 'b');
      } else if (pick < 75 && t.last_slot >= 0 && t.entries[t.last_slot].tail_length < 12) {
        w.phrase(t.last_slot);
      } else if (pick < 90) {
        const int e = pair_entry_at(t, 56 + static_cast<int>(rng.below(4)));
        if (t.entries[e].tail_length == 1) {
          w.pair(e);
        } else {
          w.literal('a');
        }
      } else if (w.output_size() >= 2) {
        w.match(1 + rng.below(2), 4);
        is_match = true;
      } else {
        w.literal('b');
      }
      const test::Bytes out = w.output();
      const std::string bytes(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
      std::size_t expected = 0;
      if (is_match) {
        last = bytes;
        expected = bytes.size();
      } else if (prev.empty() || prev.size() == MAX_PHRASE_LENGTH) {
        last.clear();
      } else {
        const std::string candidate = (prev + bytes).substr(0, MAX_PHRASE_LENGTH);
        if (candidate == last) {
          last.clear();
          ++skips;
        } else {
          last = candidate;
          expected = candidate.size();
        }
      }
      prev = bytes;
      ASSERT_EQ(t.captured_length, expected) << large << " token " << i;
    }
    EXPECT_GT(skips, 500) << large;  // the repeat case is met often
    const test::Bytes expected = w.output();
    const test::Bytes stream = w.finish();
    for (int threads : {1, 2}) {
      Decoder d;
      d.set_threads(threads);
      const test::Decoded decoded = test::decode_bytes(stream, 0, &d);
      EXPECT_EQ(decoded.error, Error::ok) << large << threads;
      EXPECT_TRUE(decoded.output == expected) << large << threads;
    }
  }
}

TEST(PhraseTable, FirstMatchStoresInEntryZeroAndPromotesIt) {
  StreamWriter w(false, 0);
  const PhraseTable& t = w.models().phrases;
  w.match(1, 4);  // before the stream start the writer sees zeros
  EXPECT_EQ(content(t, 0), std::string(4, '\0'));
  EXPECT_EQ(t.last_slot, 0);
  EXPECT_EQ(t.entry_to_rank[0], 0);
  EXPECT_EQ(t.phrase_hit_count[0], 1);
}

TEST(PhraseTable, CaptureJoinsPreviousToken) {
  StreamWriter w(false, 0);
  const PhraseTable& t = w.models().phrases;
  for (char c : std::string("0123456789")) w.literal(static_cast<std::uint8_t>(c));
  w.match(10, 10);  // stores "0123456789" in the next slot
  int match_slot = t.last_slot;
  EXPECT_EQ(content(t, match_slot), "0123456789");
  w.literal('x');  // match + literal: 11 bytes
  EXPECT_EQ(content(t, t.last_slot), "0123456789x");
}

TEST(PhraseTable, LongCapturesAreCutAt255) {
  StreamWriter w(true, 0);
  const PhraseTable& t = w.models().phrases;
  test::Rng rng(3);
  for (int i = 0; i < 300; ++i) w.literal(static_cast<std::uint8_t>(rng.below(256)));
  w.match(300, 49);
  w.literal('x');
  const int a = t.last_slot;  // 50 bytes
  w.match(300, 149);
  w.literal('y');
  const int b = t.last_slot;  // 150 bytes
  w.match(300, 99);
  w.literal('z');
  const int d = t.last_slot;  // 100 bytes
  ASSERT_EQ(content(t, a).size(), 50u);
  ASSERT_EQ(content(t, b).size(), 150u);
  ASSERT_EQ(content(t, d).size(), 100u);
  w.literal('q');
  w.phrase(b);
  w.phrase(a);
  const int c = t.last_slot;
  ASSERT_EQ(content(t, c), content(t, b) + content(t, a));  // 200 bytes
  w.literal('r');
  w.phrase(c);
  w.phrase(d);  // 200 + 100: the first 255 bytes
  const int e = t.last_slot;
  EXPECT_EQ(content(t, e), content(t, c) + content(t, d).substr(0, 55));
  w.phrase(e);
  w.literal('s');  // after a 255-byte token nothing is stored
  EXPECT_EQ(t.captured_length, 0);
  EXPECT_EQ(t.prev_length, 1);

  // The decoder reads these long phrases back.
  test::Bytes expected = w.output();
  test::Decoded decoded = test::decode_bytes(w.finish());
  EXPECT_EQ(decoded.error, Error::ok);
  EXPECT_TRUE(decoded.output == expected);
}

// Direct tests of the table's choices, on a small-set table.
class PhraseTableDirect : public ::testing::Test {
 protected:
  void SetUp() override { models_begin(*m, 0, &pool); }
  void TearDown() override { m.reset(); }
  TailPool pool{std::pmr::get_default_resource()};
  std::unique_ptr<Models> m = std::make_unique<Models>();
  PhraseTable& t() { return m->phrases; }
  const std::uint8_t abc[3] = {'a', 'b', 'c'};
};

TEST_F(PhraseTableDirect, SlotSweepHonoursKeepCounts) {
  const int P = t().phrase_region_size;
  t().keep_count[0] = 6;
  for (int visit = 1; visit <= 6; ++visit) {
    t().last_slot = static_cast<std::int16_t>(P - 1);
    EXPECT_EQ(phrase_store(t(), abc, 3, -1), 1) << visit;
    EXPECT_EQ(t().keep_count[0], 6 - visit);
  }
  t().last_slot = static_cast<std::int16_t>(P - 1);
  EXPECT_EQ(phrase_store(t(), abc, 3, -1), 0);
  EXPECT_EQ(t().last_slot, 0);
}

TEST_F(PhraseTableDirect, ProtectedEntryIsNeverChosen) {
  const int P = t().phrase_region_size;
  for (int e = 0; e < P; ++e) t().keep_count[e] = 1;
  t().last_slot = static_cast<std::int16_t>(P - 1);
  // The sweep lowers every count to 0, wraps, and still passes entry 0.
  EXPECT_EQ(phrase_store(t(), abc, 3, 0), 1);
  EXPECT_EQ(t().keep_count[0], 0);
}

// A stored string of every length 2..255 reads back whole, and the bytes
// around the source are neither needed nor touched.
TEST_F(PhraseTableDirect, StoresEveryLengthWhole) {
  std::uint8_t source[255];
  for (int L = 2; L <= 255; ++L) {
    for (int i = 0; i < L; ++i) source[i] = static_cast<std::uint8_t>(L * 7 + i * 13);
    // The string ends at the array's end: nothing past it may be read.
    const std::uint8_t* string = source + sizeof source - L;
    std::memmove(const_cast<std::uint8_t*>(string), source, static_cast<std::size_t>(L));
    const int e = phrase_store(t(), string, L, -1);
    ASSERT_EQ(content(t(), e), std::string(reinterpret_cast<const char*>(string),
                                           static_cast<std::size_t>(L)))
        << L;
  }
}

// A reset after any one change of the table gives the table a first reset
// gives, and a reset of a table that nothing changed (the resets of stored
// blocks in a row) still clears the capture state.
TEST_F(PhraseTableDirect, ResetUndoesEveryKindOfChange) {
  auto fresh = std::make_unique<Models>();
  TailPool fresh_pool{std::pmr::get_default_resource()};
  models_begin(*fresh, 0, &fresh_pool);
  const PhraseTable& f = fresh->phrases;
  auto same_as_fresh = [&](const char* what) {
    const PhraseTable& x = t();
    for (int e = 0; e < x.entry_count; ++e)
      ASSERT_EQ(content(x, e), content(f, e)) << what << " entry " << e;
    EXPECT_EQ(std::memcmp(x.keep_count, f.keep_count, x.entry_count), 0) << what;
    EXPECT_EQ(std::memcmp(x.rank_to_entry, f.rank_to_entry, 2u * x.entry_count), 0) << what;
    EXPECT_EQ(std::memcmp(x.entry_to_rank, f.entry_to_rank, 2u * x.entry_count), 0) << what;
    EXPECT_EQ(std::memcmp(x.phrase_hit_count, f.phrase_hit_count, sizeof x.phrase_hit_count), 0)
        << what;
    EXPECT_EQ(std::memcmp(x.phrase_class_cursor, f.phrase_class_cursor,
                          sizeof x.phrase_class_cursor),
              0)
        << what;
    EXPECT_EQ(x.last_slot, -1) << what;
    EXPECT_EQ(x.prev_length, 0) << what;
    EXPECT_EQ(x.captured_length, 0) << what;
  };
  const int P = t().phrase_region_size;
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"nothing", [] {}},
      {"store", [&] { phrase_store(t(), abc, 3, -1); }},
      {"pair store", [&] { phrase_store(t(), abc, 2, -1); }},
      {"phrase promote", [&] { phrase_promote(t(), t().rank_to_entry[300]); }},
      {"pair promote", [&] { pair_promote(t(), t().rank_to_entry[P + 100]); }},
      {"keep", [&] { phrase_keep(t(), 5); }},
      {"capture state", [&] { t().prev_length = 4; t().captured_length = 7; }},
  };
  for (const auto& [what, change] : changes) {
    models_reset(*m);
    change();
    models_reset(*m);
    ASSERT_NO_FATAL_FAILURE(same_as_fresh(what));
  }
}

TEST_F(PhraseTableDirect, Promotions) {
  PhraseTable& pt = t();
  // Class 4 -> class 3: no count is left at the old rank.
  int e4 = pt.rank_to_entry[2000];
  phrase_promote(pt, e4);
  EXPECT_EQ(pt.entry_to_rank[e4], 448);
  EXPECT_EQ(pt.rank_to_entry[2000], 448);
  // Class 1 -> class 0 leaves count 2 at the old rank.
  int e1 = pt.rank_to_entry[100];
  phrase_promote(pt, e1);
  EXPECT_EQ(pt.entry_to_rank[e1], 0);
  EXPECT_EQ(pt.phrase_hit_count[100], 2);
  // A pair at rank 60 (class 3) moves into class 2 and leaves 6 at rank 60.
  const int P = pt.phrase_region_size;
  int pe = pt.rank_to_entry[P + 60];
  pair_promote(pt, pe);
  EXPECT_EQ(pt.entry_to_rank[pe], 24);
  EXPECT_EQ(pt.pair_hit_count[60], 6);
  EXPECT_EQ(pt.rank_to_entry[P + 60], P + 24);
}

TEST(PhraseTable, RankClassDependsOnTheSet) {
  TailPool pool{std::pmr::get_default_resource()};
  auto m = std::make_unique<Models>();
  models_begin(*m, 1, &pool);
  EXPECT_EQ(phrase_rank_class(m->phrases, 1500), 3);
  m = std::make_unique<Models>();
  models_begin(*m, 0, &pool);
  EXPECT_EQ(phrase_rank_class(m->phrases, 1500), 4);
}

}  // namespace
}  // namespace csdkit
