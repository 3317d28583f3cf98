// Token coder: the initial code.
//
// Every reset starts from the same code, so it is built once, into a table
// that every coder copies from: a stream of stored blocks resets the coder
// at every block.
#include "model/token_coder.h"

#include <cstring>

namespace csdkit {

namespace {

void build_initial_code(TokenCoder& c) {
  for (int i = 0; i < NODE_COUNT; ++i) c.node_parent[i] = 0;  // unavailable
  for (int t = 0; t < TOKEN_COUNT; ++t) {
    c.node_weight[t] = 1;
    c.node_child0[t] = c.node_child1[t] = static_cast<std::int16_t>(LEAF_MARK + t);
    c.node_parent[t] = -1;
    c.leaf_of_token[t] = static_cast<std::int16_t>(t);
    c.list_prev[t] = static_cast<std::int16_t>(t - 1);
    c.list_next[t] = static_cast<std::int16_t>(t == TOKEN_COUNT - 1 ? -1 : t + 1);
  }
  // Build the internal positions by pairing the two lightest available
  // positions (lowest number wins a tie); each new position goes into the
  // sibling list behind every position of equal weight.
  for (int j = TOKEN_COUNT; j < NODE_COUNT; ++j) {
    int pick[2];
    for (int k = 0; k < 2; ++k) {
      int best = -1;
      unsigned best_weight = 1000;
      for (int i = 0; i < NODE_COUNT - 1; ++i) {
        if (c.node_parent[i] == -1 && c.node_weight[i] < best_weight) {
          best = i;
          best_weight = c.node_weight[i];
        }
      }
      pick[k] = best;
      c.node_parent[best] = static_cast<std::int16_t>(j);
    }
    c.node_child0[j] = static_cast<std::int16_t>(pick[0]);
    c.node_child1[j] = static_cast<std::int16_t>(pick[1]);
    c.node_weight[j] = static_cast<std::uint16_t>(c.node_weight[pick[0]] + c.node_weight[pick[1]]);
    c.node_parent[j] = -1;
    int prev = -1;
    int at = 0;
    while (at != -1 && c.node_weight[at] <= c.node_weight[j]) {
      prev = at;
      at = c.list_next[at];
    }
    c.list_prev[j] = static_cast<std::int16_t>(prev);
    c.list_next[j] = static_cast<std::int16_t>(at);
    if (prev != -1) c.list_next[prev] = static_cast<std::int16_t>(j);
    if (at != -1) c.list_prev[at] = static_cast<std::int16_t>(j);
  }
}

struct InitialCode {
  TokenCoder code{};
  InitialCode() { build_initial_code(code); }
};

}  // namespace

void token_coder_reset(TokenCoder& c) {
  static const InitialCode initial;
  const TokenCoder& i = initial.code;
  std::memcpy(c.node_weight, i.node_weight, sizeof c.node_weight);
  std::memcpy(c.node_child0, i.node_child0, sizeof c.node_child0);
  std::memcpy(c.node_child1, i.node_child1, sizeof c.node_child1);
  std::memcpy(c.node_parent, i.node_parent, sizeof c.node_parent);
  std::memcpy(c.list_prev, i.list_prev, sizeof c.list_prev);
  std::memcpy(c.list_next, i.list_next, sizeof c.list_next);
  std::memcpy(c.leaf_of_token, i.leaf_of_token, sizeof c.leaf_of_token);
  c.history_index = -1;
  c.history_full = 0;
}

}  // namespace csdkit
