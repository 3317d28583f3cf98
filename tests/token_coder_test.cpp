// Token coder: the initial code, the adaptation after given tokens, the
// history wrap, and agreement between the decoder's walk and the encoder's
// code words.
#include "model/token_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "kit/test_support.h"

namespace csdkit {
namespace {

std::string code_of(const TokenCoder& c, int t) {
  CodeWord cw = token_code_word(c, t);
  std::string s;
  for (int i = cw.length - 1; i >= 0; --i) s += ((cw.bits >> i) & 1) ? '1' : '0';
  return s;
}

int decode_bits(TokenCoder& c, const std::string& bits) {
  std::size_t i = 0;
  int t = token_decode(c, [&]() { return static_cast<unsigned>(bits.at(i++) - '0'); });
  EXPECT_EQ(i, bits.size()) << "walk used a different number of bits";
  return t;
}

std::string initial_code(int t) {
  if (t == 0) return "111110";
  if (t == 1) return "111111";
  std::string s;
  for (int i = 4; i >= 0; --i) s += (((t - 2) >> i) & 1) ? '1' : '0';
  return s;
}

TEST(TokenCoder, InitialCodeAndLayout) {
  TokenCoder c;
  token_coder_reset(c);
  for (int t = 0; t < TOKEN_COUNT; ++t) EXPECT_EQ(code_of(c, t), initial_code(t)) << "token " << t;
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(c.node_child0[33 + i], 2 * i);
    EXPECT_EQ(c.node_child1[33 + i], 2 * i + 1);
  }
  const int weights[] = {2, 3, 4, 5, 8, 9, 16, 17, 33};
  const int from[] = {33, 49, 50, 57, 58, 61, 62, 63, 64};
  const int to[] = {48, 49, 56, 57, 60, 61, 62, 63, 64};
  for (int k = 0; k < 9; ++k)
    for (int j = from[k]; j <= to[k]; ++j) EXPECT_EQ(c.node_weight[j], weights[k]) << j;
  for (int i = 0; i < NODE_COUNT; ++i) {
    EXPECT_EQ(c.list_next[i], i == 64 ? -1 : i + 1);
    EXPECT_EQ(c.list_prev[i], i - 1);
  }
  EXPECT_EQ(c.node_parent[ROOT_NODE], -1);
}

TEST(TokenCoder, InitialCodeDecodes) {
  for (int t = 0; t < TOKEN_COUNT; ++t) {
    TokenCoder c;
    token_coder_reset(c);
    EXPECT_EQ(decode_bits(c, initial_code(t)), t);
  }
}

// After the given tokens from a fresh code, the listed tokens have these code
// words and every other token keeps its initial one.
TEST(TokenCoder, CodeWordsAfterTokens) {
  struct Case {
    std::vector<int> tokens;
    std::vector<std::pair<int, std::string>> changed;
  } cases[] = {
      {{2}, {{2, "11110"}, {32, "00000"}}},
      {{0}, {{0, "11110"}, {32, "111110"}}},
      {{32}, {}},
      {{2, 2}, {{2, "1110"}, {30, "111100"}, {31, "111101"}, {32, "00000"}}},
  };
  for (const Case& k : cases) {
    TokenCoder c;
    token_coder_reset(c);
    for (int t : k.tokens) token_coder_step(c, t);
    for (int t = 0; t < TOKEN_COUNT; ++t) {
      std::string want = initial_code(t);
      for (auto& [tok, code] : k.changed)
        if (tok == t) want = code;
      EXPECT_EQ(code_of(c, t), want) << "token " << t << " after " << k.tokens.size() << " tokens";
    }
  }
}

TEST(TokenCoder, HistoryWrap) {
  TokenCoder c;
  token_coder_reset(c);
  for (int i = 0; i < 512; ++i) token_coder_step(c, 7);
  EXPECT_EQ(c.history_index, 511);
  EXPECT_EQ(c.history_full, 0);
  EXPECT_EQ(c.node_weight[c.leaf_of_token[7]], 513);
  EXPECT_EQ(code_of(c, 7), "1");
  for (int t = 0; t < TOKEN_COUNT; ++t) {
    if (t == 7) continue;
    EXPECT_EQ(code_of(c, t).size(), 6u) << t;
  }

  // The 513th token removes the first one's count.
  token_coder_step(c, 9);
  EXPECT_EQ(c.history_index, 0);
  EXPECT_EQ(c.history_full, 1);
  EXPECT_EQ(c.node_weight[c.leaf_of_token[7]], 512);
  EXPECT_EQ(c.node_weight[c.leaf_of_token[9]], 2);
  EXPECT_EQ(c.node_weight[ROOT_NODE], 545);
}

// Under random tokens the tree keeps its invariants, the root weighs
// 33 + min(N, 512), and the decoder's walk of each code word gives the token.
TEST(TokenCoder, InvariantsAndWalkAgreeUnderRandomTokens) {
  test::Rng rng(42);
  TokenCoder enc;
  TokenCoder dec;
  token_coder_reset(enc);
  token_coder_reset(dec);
  int counts[TOKEN_COUNT] = {};
  std::vector<int> history;
  for (int n = 1; n <= 3000; ++n) {
    // Skewed choice so the tree reshapes a lot.
    int t = rng.below(4) == 0 ? static_cast<int>(rng.below(TOKEN_COUNT))
                              : static_cast<int>(rng.below(5)) + 10;
    std::string code = code_of(enc, t);
    token_coder_step(enc, t);
    ASSERT_EQ(decode_bits(dec, code), t) << "token " << n;
    history.push_back(t);
    ++counts[t];
    if (history.size() > 512) --counts[history[history.size() - 513]];
    ASSERT_EQ(dec.node_weight[ROOT_NODE], 33 + std::min(n, 512));
    for (int i = 0; i + 1 < NODE_COUNT; ++i) ASSERT_LE(dec.node_weight[i], dec.node_weight[i + 1]);
    for (int u = 0; u < TOKEN_COUNT; ++u)
      ASSERT_EQ(dec.node_weight[dec.leaf_of_token[u]], 1 + counts[u]);
    for (int i = 0; i < 32; ++i) {
      int p = dec.node_parent[2 * i];
      ASSERT_EQ(p, dec.node_parent[2 * i + 1]);
      ASSERT_EQ(dec.node_weight[p], dec.node_weight[2 * i] + dec.node_weight[2 * i + 1]);
    }
  }
}

// When the token leaving the history is the one just decoded, the weights
// come back as they were.
TEST(TokenCoder, SameTokenEntersAndLeaves) {
  TokenCoder c;
  token_coder_reset(c);
  test::Rng rng(7);
  for (int i = 0; i < 512; ++i) token_coder_step(c, static_cast<int>(rng.below(TOKEN_COUNT)));
  int first = c.token_history[0];
  std::uint16_t before[NODE_COUNT];
  std::copy(std::begin(c.node_weight), std::end(c.node_weight), before);
  token_coder_step(c, first);
  for (int i = 0; i < NODE_COUNT; ++i) EXPECT_EQ(c.node_weight[i], before[i]) << i;
}

// The update stepped as the rule states it: neighbours through list_next and
// list_prev, the exchange field by field with a branch for leaf contents.
void plain_exchange_field(TokenCoder& c, std::int16_t* field, int a, int b) {
  std::int16_t x = field[a];
  if (x < LEAF_MARK)
    c.node_parent[x] = static_cast<std::int16_t>(b);
  else
    c.leaf_of_token[x - LEAF_MARK] = static_cast<std::int16_t>(b);
  std::int16_t y = field[b];
  field[b] = x;
  if (y < LEAF_MARK)
    c.node_parent[y] = static_cast<std::int16_t>(a);
  else
    c.leaf_of_token[y - LEAF_MARK] = static_cast<std::int16_t>(a);
  field[a] = y;
}

void plain_exchange(TokenCoder& c, int a, int b, std::uint16_t w) {
  c.node_weight[a] = c.node_weight[b];
  c.node_weight[b] = w;
  plain_exchange_field(c, c.node_child0, a, b);
  plain_exchange_field(c, c.node_child1, a, b);
}

void plain_step(TokenCoder& c, int t) {
  if (++c.history_index == HISTORY_SIZE) {
    c.history_index = 0;
    c.history_full = 1;
  }
  for (int cur = c.leaf_of_token[t]; cur != -1; cur = c.node_parent[cur]) {
    std::uint16_t w = ++c.node_weight[cur];
    int n = c.list_next[cur];
    if (n != -1 && c.node_weight[n] < w) {
      int b = n;
      while (c.list_next[b] != -1 && c.node_weight[c.list_next[b]] < w) b = c.list_next[b];
      plain_exchange(c, cur, b, w);
      cur = b;
    }
  }
  if (c.history_full) {
    int u = c.token_history[c.history_index];
    for (int cur = c.leaf_of_token[u]; cur != -1; cur = c.node_parent[cur]) {
      std::uint16_t w = --c.node_weight[cur];
      int p = c.list_prev[cur];
      if (p != -1 && c.node_weight[p] > w) {
        int b = p;
        while (c.list_prev[b] != -1 && c.node_weight[c.list_prev[b]] > w) b = c.list_prev[b];
        plain_exchange(c, cur, b, w);
        cur = b;
      }
    }
  }
  c.token_history[c.history_index] = static_cast<std::uint8_t>(t);
}

void expect_same_coder(const TokenCoder& a, const TokenCoder& b) {
  ASSERT_TRUE(std::equal(std::begin(a.node_weight), std::end(a.node_weight), b.node_weight));
  ASSERT_TRUE(std::equal(std::begin(a.node_child0), std::end(a.node_child0), b.node_child0));
  ASSERT_TRUE(std::equal(std::begin(a.node_child1), std::end(a.node_child1), b.node_child1));
  ASSERT_TRUE(std::equal(std::begin(a.node_parent), std::end(a.node_parent), b.node_parent));
  ASSERT_TRUE(std::equal(std::begin(a.leaf_of_token), std::end(a.leaf_of_token), b.leaf_of_token));
  ASSERT_EQ(a.history_index, b.history_index);
  ASSERT_EQ(a.history_full, b.history_full);
}

// The inline update (index neighbours, branch-free exchange, root handled
// last) leaves every field exactly as the plain rule does, through tree
// shapes from flat to very skewed and across the history wrap; and the walk
// over bits at hand reads what the bit-by-bit walk reads, or declines when
// the bits at hand are too few; the walk over ample bits reads the same.
TEST(TokenCoder, UpdateAndWalkMatchThePlainRule) {
  test::Rng rng(99);
  for (int trial = 0; trial < 12; ++trial) {
    TokenCoder fast;
    TokenCoder plain;
    token_coder_reset(fast);
    token_coder_reset(plain);
    const unsigned spread = trial % 3 == 0 ? 2 : trial % 3 == 1 ? 8 : TOKEN_COUNT;
    for (int n = 0; n < 1500; ++n) {
      int t = rng.below(8) == 0 ? static_cast<int>(rng.below(TOKEN_COUNT))
                                : static_cast<int>((rng.below(spread) + 3 * trial) % TOKEN_COUNT);
      CodeWord cw = token_code_word(fast, t);
      std::uint64_t bits = static_cast<std::uint64_t>(cw.bits) << (64 - cw.length);
      bits |= rng.next() >> cw.length;  // whatever follows the code word
      int used = 0;
      const int available = static_cast<int>(rng.below(2) ? 64 : rng.below(cw.length + 2));
      int walked = token_walk(fast, bits, available, used);
      if (available >= cw.length) {
        ASSERT_EQ(walked, t);
        ASSERT_EQ(used, cw.length);
      } else {
        ASSERT_EQ(walked, -1);
      }
      ASSERT_LE(cw.length, MAX_CODE_LENGTH);
      int ample_used = 0;
      ASSERT_EQ(token_walk_ample(fast, bits, ample_used), t);
      ASSERT_EQ(ample_used, cw.length);
      token_coder_step(fast, t);
      plain_step(plain, t);
      ASSERT_NO_FATAL_FAILURE(expect_same_coder(fast, plain)) << trial << " " << n;
    }
  }
}

}  // namespace
}  // namespace csdkit
