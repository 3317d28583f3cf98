// The token coder: an adaptive prefix code over the 33 tokens.
//
// The code is a binary tree of 65 node positions with 33 leaves whose
// weights follow how often each token occurred among the last 512 tokens.
// Positions 2i and 2i + 1 are always the two children of one internal node,
// and the sibling list (positions in numerical order) keeps weights
// ascending, so after every token the tree is a Huffman tree for the current
// weights. A token's code word is its path from ROOT_NODE (bit = low bit of
// each position stepped to). After each token, an increment pass adds 1 along
// its leaf's path, and once the history is full a decrement pass removes the
// token that leaves the 512-token window; both keep the sibling property by
// local exchanges of contents.
//
// The decoder walks the tree bit by bit; the encoder reads the path upward.
// Both then call token_coder_step, so their trees stay identical. The update
// runs after every token, so it is inline here, with an exchange that moves
// leaf and internal contents by the same stores.
#pragma once

#include <cstdint>

namespace csdkit {

inline constexpr int TOKEN_COUNT = 33;
inline constexpr int NODE_COUNT = 65;
inline constexpr int ROOT_NODE = 64;
inline constexpr std::int16_t LEAF_MARK = 0x4000;
inline constexpr int HISTORY_SIZE = 512;

struct TokenCoder {
  std::uint16_t node_weight[NODE_COUNT];
  std::int16_t node_child0[NODE_COUNT];
  std::int16_t node_child1[NODE_COUNT];
  std::int16_t node_parent[NODE_COUNT];
  std::int16_t list_prev[NODE_COUNT];
  std::int16_t list_next[NODE_COUNT];
  std::int16_t leaf_of_token[TOKEN_COUNT];
  std::uint8_t token_history[HISTORY_SIZE];
  std::int16_t history_index;
  std::uint16_t history_full;
};

// Empties the history and builds the initial code.
void token_coder_reset(TokenCoder& c);

namespace token_coder_detail {

// Exchanges the contents of positions a and b; a's new weight is w. The
// parent links and sibling-list places of a and b stay with the positions.
// Contents are either two child positions x, x + 1 (whose parent links move)
// or a leaf (whose leaf_of_token entry moves): both cases write through the
// same two stores, the leaf's entry twice, so the exchange has no branch.
inline void exchange(TokenCoder& c, int a, int b, std::uint16_t w) {
  c.node_weight[a] = c.node_weight[b];
  c.node_weight[b] = w;
  const std::int16_t xa = c.node_child0[a];
  const std::int16_t xb = c.node_child0[b];
  const bool leaf_a = xa >= LEAF_MARK;
  const bool leaf_b = xb >= LEAF_MARK;
  std::int16_t* const links_a = leaf_a ? c.leaf_of_token : c.node_parent;
  std::int16_t* const links_b = leaf_b ? c.leaf_of_token : c.node_parent;
  const int ia = leaf_a ? xa - LEAF_MARK : xa;
  const int ib = leaf_b ? xb - LEAF_MARK : xb;
  links_a[ia] = static_cast<std::int16_t>(b);
  links_a[ia + !leaf_a] = static_cast<std::int16_t>(b);
  links_b[ib] = static_cast<std::int16_t>(a);
  links_b[ib + !leaf_b] = static_cast<std::int16_t>(a);
  const std::int16_t ya = c.node_child1[a];
  c.node_child0[a] = xb;
  c.node_child1[a] = c.node_child1[b];
  c.node_child0[b] = xa;
  c.node_child1[b] = ya;
}

}  // namespace token_coder_detail

// Adapts the code to token t: the increment pass, then (history full) the
// decrement pass for the token leaving the history.
//
// The sibling list never changes after a reset: it runs through the
// positions in numerical order, so its neighbours are found by index. The
// root never moves and no other position outweighs it, so the passes stop
// below it and adjust its weight last, without looking at neighbours.
inline void token_coder_update(TokenCoder& c, int t) {
  std::uint16_t* const weight = c.node_weight;
  int cur = c.leaf_of_token[t];
  while (cur != ROOT_NODE) {
    const std::uint16_t w = ++weight[cur];
    if (weight[cur + 1] < w) {
      int b = cur + 1;
      while (weight[b + 1] < w) ++b;
      token_coder_detail::exchange(c, cur, b, w);
      cur = b;
    }
    cur = c.node_parent[cur];
  }
  ++weight[ROOT_NODE];
  if (!c.history_full) return;
  cur = c.leaf_of_token[c.token_history[c.history_index]];
  while (cur != ROOT_NODE) {
    const std::uint16_t w = --weight[cur];
    if (cur > 0 && weight[cur - 1] > w) {
      int b = cur - 1;
      while (b > 0 && weight[b - 1] > w) --b;
      token_coder_detail::exchange(c, cur, b, w);
      cur = b;
    }
    cur = c.node_parent[cur];
  }
  --weight[ROOT_NODE];
}

// Everything that follows the coding of token t: history slot, update, store.
inline void token_coder_step(TokenCoder& c, int t) {
  if (++c.history_index == HISTORY_SIZE) {
    c.history_index = 0;
    c.history_full = 1;
  }
  token_coder_update(c, t);
  c.token_history[c.history_index] = static_cast<std::uint8_t>(t);
}

// Decodes one token with read_bit() (a callable giving the next bit) and
// adapts the code. The children of internal contents are always x and
// x + 1, so a step is node_child0 plus the bit.
template <class ReadBit>
inline int token_decode(TokenCoder& c, ReadBit&& read_bit) {
  int pos = ROOT_NODE;
  do {
    pos = c.node_child0[pos] + static_cast<int>(read_bit());
  } while (c.node_child0[pos] < LEAF_MARK);
  const int t = c.node_child0[pos] - LEAF_MARK;
  token_coder_step(c, t);
  return t;
}

// The walk alone, over bits already at hand: `bits` holds the next bits,
// first bit most significant, of which `available` (0..64) may be used.
// Returns the token and sets `used` to the code word's length, or returns
// -1 (nothing used) when the code word is longer than `available`. The
// caller then runs token_coder_step itself.
inline int token_walk(const TokenCoder& c, std::uint64_t bits, int available, int& used) {
  int pos = ROOT_NODE;
  int n = 0;
  do {
    if (n == available) return -1;
    pos = c.node_child0[pos] + static_cast<int>(bits >> 63);
    bits <<= 1;
    ++n;
  } while (c.node_child0[pos] < LEAF_MARK);
  used = n;
  return c.node_child0[pos] - LEAF_MARK;
}

// token_walk with at least MAX_CODE_LENGTH bits at hand: no code word is
// longer, so the walk needs no test of the bits left.
inline constexpr int MAX_CODE_LENGTH = TOKEN_COUNT - 1;
inline int token_walk_ample(const TokenCoder& c, std::uint64_t bits, int& used) {
  int pos = ROOT_NODE;
  int n = 0;
  do {
    pos = c.node_child0[pos] + static_cast<int>(bits >> 63);
    bits <<= 1;
    ++n;
  } while (c.node_child0[pos] < LEAF_MARK);
  used = n;
  return c.node_child0[pos] - LEAF_MARK;
}

// The code word of token t in the current tree: `length` bits, first bit
// most significant.
struct CodeWord {
  std::uint32_t bits;
  int length;
};

inline CodeWord token_code_word(const TokenCoder& c, int t) {
  std::uint32_t bits = 0;
  int length = 0;
  for (int pos = c.leaf_of_token[t]; pos != ROOT_NODE; pos = c.node_parent[pos]) {
    bits |= static_cast<std::uint32_t>(pos & 1) << length;
    ++length;
  }
  return {bits, length};
}

// Code word length only (the token's depth), for pricing.
inline int token_code_length(const TokenCoder& c, int t) {
  int length = 0;
  for (int pos = c.leaf_of_token[t]; pos != ROOT_NODE; pos = c.node_parent[pos]) ++length;
  return length;
}

}  // namespace csdkit
