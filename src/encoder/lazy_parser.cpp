// Lazy parser.
#include "encoder/lazy_parser.h"

#include <algorithm>

namespace csdkit {

inline std::int32_t LazyParser::literals(int i, int length) const {
  return literal_sum_[static_cast<std::size_t>(i + length)] -
         literal_sum_[static_cast<std::size_t>(i)];
}

LazyParser::Choice LazyParser::best_at(const ParseInput& in, int i, int tokens, const Models& m,
                                       ParseTools& tools, const ParseParams& params) {
  const Prices& prices = tools.prices;
  const PhraseTable& table = m.phrases;
  const StreamParams& sp = m.params;
  const std::int32_t p = in.pos + i;
  const std::uint8_t* at = in.base + p;
  const int readable = in.data_end - p;
  const int reach =
      in.exact ? in.length - i : std::max(in.length - i, std::min(readable, kMaxPhraseLength));
  Choice best{literal, 1, 0, 0, static_cast<std::uint32_t>(prices.literal[at[0]])};
  auto consider = [&](std::uint8_t kind, int length, int arg, int price) {
    const std::int32_t gain =
        literals(i, length) - price - static_cast<std::int32_t>(kSurcharge[kind]);
    if (gain > best.gain)
      best = {kind, static_cast<std::uint8_t>(length), static_cast<std::uint16_t>(arg), gain,
              static_cast<std::uint32_t>(price)};
  };

  if (reach >= 2) {
    const int e = tools.index.pair(at[0], at[1]);
    if (e >= 0) consider(pair, 2, e, prices.pair(table, e));
  }
  if (reach >= 3) {
    PhraseCandidate phrases[kMaxPhraseCandidates];
    const int count =
        tools.index.find(table, at, reach, params.phrase_limit, phrases, kMaxPhraseCandidates);
    for (int c = 0; c < count; ++c) {
      const int e = phrases[c].entry;
      if (!sweep_may_reach(table, e, tokens))
        consider(phrase, phrases[c].length, e, prices.phrase(table, e));
    }
  }
  if (reach >= static_cast<int>(min_match_length) &&
      readable >= static_cast<int>(min_match_length)) {
    tools.finder.enter_until(in.base, p, in.data_end);
    Match found[4];
    const int count =
        tools.finder.find(in.base, p, in.max_distance, std::min(readable, MAX_MATCH_LENGTH),
                          params.depth, params.nice_length, sp, found);
    for (int c = 0; c < count; ++c) {
      const int length = std::min(static_cast<int>(found[c].length), reach);
      if (length < static_cast<int>(min_match_length)) continue;
      consider(match, length, found[c].distance,
               prices.match(sp, found[c].distance, static_cast<unsigned>(length)));
    }
  }
  return best;
}

void LazyParser::extend(const ParseInput& in, const Models& m, ParseTools& tools,
                        const ParseParams& params, std::vector<Step>& steps) {
  const Prices& prices = tools.prices;
  const int n = in.length;
  // Every byte a token from the block may cover.
  const int span = in.exact ? n : std::min(in.data_end - in.pos, n + kMaxPhraseLength);
  literal_sum_.resize(static_cast<std::size_t>(span) + 1);
  literal_sum_[0] = 0;
  for (int k = 0; k < span; ++k)
    literal_sum_[static_cast<std::size_t>(k) + 1] = literal_sum_[static_cast<std::size_t>(k)] +
                                                    prices.literal[in.base[in.pos + k]] +
                                                    static_cast<std::int32_t>(kSurcharge[literal]);
  std::uint32_t cost = 0;
  if (!steps.empty()) {
    cost = steps.back().cost;
    steps.pop_back();
  }
  int i = 0;
  Choice here = best_at(in, 0, static_cast<int>(steps.size()), m, tools, params);
  while (i < n) {
    const int tokens = static_cast<int>(steps.size());
    // One position further: a better token there sends this byte out as
    // a literal.
    if (here.kind != literal && here.length < params.nice_length &&
        here.length < params.lazy_below && i + 1 < n) {
      const Choice next = best_at(in, i + 1, tokens + 1, m, tools, params);
      if (next.gain > here.gain) {
        steps.push_back({literal, 1, 0, cost});
        cost += static_cast<std::uint32_t>(prices.literal[in.base[in.pos + i]]);
        ++i;
        here = next;
        continue;
      }
    }
    steps.push_back({here.kind, here.length, here.arg, cost});
    cost += here.price;
    i += here.length;
    if (i < n) here = best_at(in, i, tokens + 1, m, tools, params);
  }
  tools.finder.enter_until(in.base, in.pos + i, in.data_end);
  steps.push_back({literal, 0, 0, cost});
}

}  // namespace csdkit
