// Lazy parser.
#include "encoder/lazy_parser.h"

#include <algorithm>

namespace csdkit {

// The result is two prefix-sum reads whatever the length. i + length must not exceed the span
// extend summed, which best_at's reach keeps to.
inline std::int32_t LazyParser::literals(int i, int length) const {
  return literal_sum_[static_cast<std::size_t>(i + length)] -
         literal_sum_[static_cast<std::size_t>(i)];
}

LazyParser::Options LazyParser::best_at(const ParseInput& in, int i, int tokens, const Models& m,
                                        ParseTools& tools, const ParseParams& params) {
  const Prices& prices = tools.prices;
  const PhraseTable& table = m.phrases;
  const StreamParams& sp = m.params;
  const std::int32_t p = in.pos + i;
  const std::uint8_t* at = in.base + p;
  const int readable = in.data_end - p;
  // reach is the furthest a token from here may cover. When exact, this is the block's end;
  // otherwise up to 255 readable bytes. For example, i = length - 2 with 300 readable gives 255.
  const int reach =
      in.exact ? in.length - i : std::max(in.length - i, std::min(readable, kMaxPhraseLength));
  Options o;
  // The single literal is the fallback with gain 0; a candidate must save more than that to
  // replace it.
  o.best = {literal, 1, 0, 0, static_cast<std::uint32_t>(prices.literal[at[0]])};
  o.other = o.best;
  // The gain is the literal prices of the covered bytes minus the token's price and surcharge. For
  // example, 4 literals at 9 + 1 against a match priced 20 gives 40 - 20 - 1 = 19. A new best of a
  // different length demotes the old best to other.
  auto consider = [&](std::uint8_t kind, int length, int arg, int price) {
    const std::int32_t gain =
        literals(i, length) - price - static_cast<std::int32_t>(kSurcharge[kind]);
    const Choice c{kind, static_cast<std::uint8_t>(length), static_cast<std::uint16_t>(arg), gain,
                   static_cast<std::uint32_t>(price)};
    if (gain > o.best.gain) {
      if (length != o.best.length) o.other = o.best;
      o.best = c;
    } else if (gain > o.other.gain && length != o.best.length) {
      o.other = c;
    }
  };

  // index.pair gives a negative entry when no pair holds these two bytes.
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
      // tokens counts the steps before this one, so the sweep test matches the point at which the
      // token is written.
      if (!sweep_may_reach(table, e, tokens))
        consider(phrase, phrases[c].length, e, prices.phrase(table, e));
    }
  }
  if (reach >= static_cast<int>(min_match_length) &&
      readable >= static_cast<int>(min_match_length)) {
    // Brings the finder up to p, entering the positions passed over inside earlier tokens.
    tools.finder.enter_until(in.base, p, in.data_end);
    Match found[4];
    const int count =
        tools.finder.find(in.base, p, in.max_distance, std::min(readable, MAX_MATCH_LENGTH),
                          params.depth, params.nice_length, sp, found);
    for (int c = 0; c < count; ++c) {
      // A match is cut to reach and priced at the cut length; it is dropped if that leaves it
      // shorter than min_match_length.
      const int length = std::min(static_cast<int>(found[c].length), reach);
      if (length < static_cast<int>(min_match_length)) continue;
      consider(match, length, found[c].distance,
               prices.match(sp, found[c].distance, static_cast<unsigned>(length)));
    }
  }
  return o;
}

void LazyParser::extend(const ParseInput& in, const Models& m, ParseTools& tools,
                        const ParseParams& params, std::vector<Step>& steps) {
  const Prices& prices = tools.prices;
  const int n = in.length;
  // Every byte a token from the block may cover.
  const int span = in.exact ? n : std::min(in.data_end - in.pos, n + kMaxPhraseLength);
  // span + 1 sums, so literals(i, length) may read index span.
  literal_sum_.resize(static_cast<std::size_t>(span) + 1);
  literal_sum_[0] = 0;
  for (int k = 0; k < span; ++k)
    literal_sum_[static_cast<std::size_t>(k) + 1] = literal_sum_[static_cast<std::size_t>(k)] +
                                                    prices.literal[in.base[in.pos + k]] +
                                                    static_cast<std::int32_t>(kSurcharge[literal]);
  std::uint32_t cost = 0;
  if (!steps.empty()) {
    cost = steps.back().cost;
    // The sentinel is popped before best_at, so steps.size() counts only real tokens for the sweep
    // test.
    steps.pop_back();
  }
  int i = 0;
  Options here = best_at(in, 0, static_cast<int>(steps.size()), m, tools, params);
  while (i < n) {
    const int tokens = static_cast<int>(steps.size());
    Choice take = here.best;
    // What follows a token that ends at j, when it has been looked at.
    auto after = [&](int j) {
      return j < n ? best_at(in, j, tokens + 1, m, tools, params) : Options{};
    };
    Options then;
    bool looked = false;
    // ParseParams defaults lazy_below to 0, which turns the look-ahead off.
    if (take.kind != literal && take.length < params.nice_length &&
        take.length < params.lazy_below && i + 1 < n) {
      // One position further: a better token there sends this byte out as
      // a literal.
      const Options next = best_at(in, i + 1, tokens + 1, m, tools, params);
      if (next.best.gain > take.gain) {
        steps.push_back({literal, 1, 0, cost});
        // The literal's price goes in without surcharge, since step costs are prices alone; here
        // becomes next, so that position is not searched again.
        cost += static_cast<std::uint32_t>(prices.literal[in.base[in.pos + i]]);
        ++i;
        here = next;
        continue;
      }
      // A shorter token here, with the best token after each.
      if (here.other.kind != literal && here.other.length < take.length) {
        then = after(i + take.length);
        const Options other_then = after(i + here.other.length);
        // A tie keeps the longer token. For example, best gain 30 with 0 after against other gain
        // 20 with 25 after gives 45 > 30, so the shorter is taken.
        if (here.other.gain + other_then.best.gain > take.gain + then.best.gain) {
          take = here.other;
          then = other_then;
        }
        looked = true;
      }
    }
    steps.push_back({take.kind, take.length, take.arg, cost});
    cost += take.price;
    i += take.length;
    // When looked is set, then already holds the options at the new i.
    if (i < n) here = looked ? then : best_at(in, i, tokens + 1, m, tools, params);
  }
  // The last token may end past in.pos + n, so the finder is brought up to wherever it ended.
  tools.finder.enter_until(in.base, in.pos + i, in.data_end);
  // The sentinel covers no bytes and carries the plan's total price.
  steps.push_back({literal, 0, 0, cost});
}

}  // namespace csdkit
