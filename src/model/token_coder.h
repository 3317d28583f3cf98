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
// Both then call token_coder_step, so their trees stay identical.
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

// Adapts the code to token t: the increment pass, then (history full) the
// decrement pass for the token leaving the history.
void token_coder_update(TokenCoder& c, int t);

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
// adapts the code.
template <class ReadBit>
inline int token_decode(TokenCoder& c, ReadBit&& read_bit) {
  int pos = ROOT_NODE;
  int child;
  do {
    child = read_bit() ? c.node_child1[pos] : c.node_child0[pos];
    pos = child;
  } while (c.node_child0[pos] < LEAF_MARK);
  int t = c.node_child0[pos] - LEAF_MARK;
  token_coder_step(c, t);
  return t;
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
