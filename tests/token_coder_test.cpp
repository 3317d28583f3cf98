// Token coder: the initial code, the adaptation after given tokens, the
// history wrap, and agreement between the decoder's walk and the encoder's
// code words.
#include "model/token_coder.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace csdkit
