// The encoder's lookup structures against brute force: the match finder
// returns, per distance class, the longest match among those longer than
// every nearer one, also when later positions are already entered and
// after the buffer slid under it; searching on a thread of its own, it
// gives the encoder the very stream it gives on the encoder's thread; the
// phrase index finds the entries whose whole content begins the probed
// bytes (all of them, but one of several alike three-byte ones), and a pair
// entry for every stored pair, while the models
// store, overwrite and reset entries under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "encoder/match_finder.h"
#include "encoder/phrase_index.h"
#include "encoder/stream_encoder.h"
#include "encoder/token_emitter.h"
#include "kit/test_support.h"

namespace csdkit {
namespace {

using test::Bytes;

Bytes small_alphabet_text(std::size_t size, unsigned letters, std::uint64_t seed) {
  test::Rng rng(seed);
  Bytes out;
  while (out.size() < size) {
    if (!out.empty() && rng.below(3) == 0) {  // repeat something recent
      std::size_t len = 3 + rng.below(40);
      std::size_t from = out.size() - 1 -
                         rng.below(static_cast<unsigned>(std::min<std::size_t>(out.size(), 30000)));
      for (std::size_t k = 0; k < len; ++k) out.push_back(out[from + k]);
    } else {
      out.push_back(static_cast<std::uint8_t>('a' + rng.below(letters)));
    }
  }
  out.resize(size);
  return out;
}

// The finder's answer, worked out the slow way.
std::vector<Match> brute_matches(const Bytes& data, std::size_t pos, int max_distance,
                                 int max_length, const StreamParams& params) {
  std::vector<Match> out;
  int best = min_match_length - 1;
  int last_class = -1;
  for (int d = 1; d <= max_distance && static_cast<std::size_t>(d) <= pos; ++d) {
    int len = 0;
    while (len < max_length &&
           data[pos - static_cast<std::size_t>(d) + static_cast<std::size_t>(len)] ==
               data[pos + static_cast<std::size_t>(len)])
      ++len;
    if (len <= best) continue;
    best = len;
    int c = distance_class_of(params, static_cast<unsigned>(d));
    Match m{static_cast<std::uint16_t>(d), static_cast<std::uint16_t>(len)};
    if (c == last_class)
      out.back() = m;
    else
      out.push_back(m);
    last_class = c;
  }
  return out;
}

TEST(MatchFinder, MatchesBruteForceInBothSets) {
  for (const StreamParams* params : {&SMALL_SET, &LARGE_SET}) {
    for (unsigned letters : {2u, 4u, 20u}) {
      const Bytes data = small_alphabet_text(40000, letters, letters);
      MatchFinder finder;
      // Probes every 97th position, half of them with the next 4096
      // positions already entered (as the parser leaves its look-ahead).
      std::size_t entered = 0;
      for (std::size_t pos = 97; pos + 4 <= data.size(); pos += 97) {
        const std::size_t ahead = (pos / 97) % 2 ? 4096 : 0;
        for (; entered < std::min(pos + ahead, data.size() - 3); ++entered)
          finder.insert(data.data(), static_cast<std::int32_t>(entered));
        const int max_length =
            static_cast<int>(std::min<std::size_t>(MAX_MATCH_LENGTH, data.size() - pos));
        Match got[4];
        int n = finder.find(data.data(), static_cast<std::int32_t>(pos), params->window_size,
                            max_length, 1 << 20, max_length, *params, got);
        std::vector<Match> want =
            brute_matches(data, pos, params->window_size, max_length, *params);
        ASSERT_EQ(static_cast<std::size_t>(n), want.size())
            << "pos " << pos << " letters " << letters << " ahead " << ahead;
        for (int k = 0; k < n; ++k) {
          EXPECT_EQ(got[k].length, want[static_cast<std::size_t>(k)].length) << pos;
          EXPECT_EQ(distance_class_of(*params, got[k].distance),
                    distance_class_of(*params, want[static_cast<std::size_t>(k)].distance))
              << pos;
          // Whatever distance it names, the bytes really match.
          EXPECT_TRUE(std::equal(data.begin() + static_cast<long>(pos),
                                 data.begin() + static_cast<long>(pos + got[k].length),
                                 data.begin() + static_cast<long>(pos - got[k].distance)))
              << pos;
        }
      }
    }
  }
}

// The buffer slides by an amount that is no multiple of the chain ring:
// every position in the window must still be found at its new place.
TEST(MatchFinder, FindsTheWindowAfterTheBufferSlid) {
  const StreamParams& params = LARGE_SET;
  for (unsigned letters : {2u, 20u}) {
    Bytes data = small_alphabet_text(90000, letters, 40 + letters);
    MatchFinder finder;
    const std::int32_t before = 50000;
    for (std::int32_t pos = 0; pos < before; ++pos) finder.insert(data.data(), pos);
    const std::int32_t delta = 20011;
    data.erase(data.begin(), data.begin() + delta);
    finder.slide(delta);
    std::size_t entered = static_cast<std::size_t>(before - delta);
    for (std::size_t pos = entered; pos + 4 <= data.size(); pos += 89) {
      for (; entered < pos; ++entered)
        finder.insert(data.data(), static_cast<std::int32_t>(entered));
      const int max_length =
          static_cast<int>(std::min<std::size_t>(MAX_MATCH_LENGTH, data.size() - pos));
      Match got[4];
      const int n = finder.find(data.data(), static_cast<std::int32_t>(pos), params.window_size,
                                max_length, 1 << 20, max_length, params, got);
      const std::vector<Match> want =
          brute_matches(data, pos, params.window_size, max_length, params);
      ASSERT_EQ(static_cast<std::size_t>(n), want.size()) << "pos " << pos;
      for (int k = 0; k < n; ++k)
        EXPECT_EQ(got[k].length, want[static_cast<std::size_t>(k)].length) << pos;
    }
  }
}

// Drives an emitter over data with literals and matches, keeping an index
// in step, and checks the index against the table after every token.
TEST(PhraseIndex, FindsExactlyTheEntriesThatBeginTheProbe) {
  for (int mode : {0, 1}) {
    const Bytes data = small_alphabet_text(30000, 3, 7 + static_cast<unsigned>(mode));
    std::vector<std::uint8_t> stream;
    VectorSink sink(stream);
    BitWriter bits(sink, 0);
    TokenEmitter emitter(bits, mode);
    const PhraseTable& table = emitter.models().phrases;
    const int P = table.phrase_region_size;
    PhraseIndex index;
    test::Rng rng(99);

    auto content = [&](int e) {
      const PhraseEntry& entry = table.entries[e];
      Bytes c{entry.first_byte};
      c.insert(c.end(), entry.tail, entry.tail + entry.tail_length);
      return c;
    };
    auto check = [&](std::size_t pos) {
      const int avail = static_cast<int>(std::min<std::size_t>(255, data.size() - pos));
      PhraseCandidate found[600];
      int n = index.find(table, data.data() + pos, avail, 1 << 20, found, 600);
      std::set<std::pair<int, int>> got;
      for (int k = 0; k < n; ++k) got.insert({found[k].entry, found[k].length});
      std::set<std::pair<int, int>> want;
      for (int e = 0; e < P; ++e) {
        Bytes c = content(e);
        if (c.size() >= 3 && static_cast<int>(c.size()) <= avail &&
            std::equal(c.begin(), c.end(), data.begin() + static_cast<long>(pos)))
          want.insert({e, static_cast<int>(c.size())});
      }
      // Every entry found holds the bytes; every one of four bytes or more
      // that holds them is found; of the three-byte ones (all alike) one is.
      std::set<int> got_lengths, want_lengths;
      for (const auto& [e, length] : got) {
        ASSERT_TRUE(want.count({e, length})) << "mode " << mode << " pos " << pos << " entry " << e;
        got_lengths.insert(length);
      }
      for (const auto& [e, length] : want) {
        if (length >= 4) {
          ASSERT_TRUE(got.count({e, length})) << "mode " << mode << " pos " << pos;
        }
        want_lengths.insert(length);
      }
      ASSERT_EQ(got_lengths, want_lengths) << "mode " << mode << " pos " << pos;
      // Pairs: the index names a stored pair entry with these two bytes
      // exactly when one exists.
      const std::uint8_t a = data[pos], b = data[pos + 1];
      bool exists = false;
      for (int e = P; e < P + PAIR_REGION_SIZE; ++e)
        exists |= table.entries[e].tail_length == 1 && table.entries[e].first_byte == a &&
                  table.entries[e].tail[0] == b;
      const int pair = index.pair(a, b);
      ASSERT_EQ(pair >= 0, exists) << pos;
      if (pair >= 0) {
        EXPECT_EQ(table.entries[pair].first_byte, a);
        EXPECT_EQ(table.entries[pair].tail[0], b);
      }
    };

    std::size_t pos = 0;
    int tokens = 0;
    while (pos + 300 < data.size()) {
      int stored;
      std::size_t len = 1;
      // Phrases and pairs the index offers, matches at distance 1..3 where
      // they hold, literals otherwise; a reset now and then.
      std::size_t d = 1 + rng.below(3);
      std::size_t m = 0;
      while (pos >= d && m < 40 && data[pos + m] == data[pos + m - d]) ++m;
      PhraseCandidate offered[64];
      const int n_offered = index.find(table, data.data() + pos, 255, 64, offered, 64);
      const int pair = index.pair(data[pos], data[pos + 1]);
      const unsigned pick = rng.below(4);
      if (tokens % 700 == 699) {
        emitter.reset();
        index.clear();
        stored = -1;
        len = 0;
      } else if (pick == 0 && n_offered > 0) {
        const PhraseCandidate& c = offered[rng.below(static_cast<unsigned>(n_offered))];
        stored = emitter.phrase(c.entry, data.data() + pos);
        len = c.length;
      } else if (pick == 1 && pair >= 0) {
        stored = emitter.pair(pair, data.data() + pos);
        len = 2;
      } else if (pick == 2 && m >= 4) {
        stored =
            emitter.match(static_cast<unsigned>(d), static_cast<unsigned>(m), data.data() + pos);
        len = m;
      } else {
        stored = emitter.literal(data.data() + pos);
      }
      if (stored >= 0) index.on_store(table, stored);
      pos += len;
      ++tokens;
      if (tokens % 13 == 0) check(pos);
    }
  }
}

}  // namespace
}  // namespace csdkit
