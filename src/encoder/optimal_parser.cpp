// Optimal parser.
#include "encoder/optimal_parser.h"

#include <algorithm>
#include <cassert>

namespace csdkit {

namespace {
constexpr std::uint32_t kUnreached = 0xFFFFFFFFu;
// The last length of each match length class below the longest.
constexpr int kClassEnds[3] = {5, 9, 25};
// Pruning: a position more than kPruneTail positions before the farthest
// one reached, and priced above that one's price less kPruneBits, lies
// inside a token that gets further for less; a path through it rarely
// wins, so it is passed over (entered, neither searched nor expanded). The
// tail leaves the positions just before the far end open, where a token
// running on past it may begin. On a training set this cut the instructions
// of level 6 by a quarter, its streams no larger; 4 bits more or a tail of
// 3 saved a few percent more at 0.1% to 0.3% larger streams.
constexpr std::uint32_t kPruneBits = 6;
constexpr int kPruneTail = 4;
// Kept positions that the plans have left behind, dropped all at once.
constexpr std::size_t kCacheSlack = 8192;
}  // namespace

// What was found at position in.pos + i (kept from before, or searched now
// when a finder is given): i is at most one past the kept positions.
inline OptimalParser::Found& OptimalParser::found_at(const ParseInput& in, int i,
                                                     MatchFinder* finder, const ParseParams& params,
                                                     const StreamParams& sp) {
  const std::int32_t p = in.pos + i;
  const std::size_t at = cache_head_ + static_cast<std::size_t>(p - cache_pos_);
  if (at == cache_.size()) cache_.push_back({0, 0, kNoPhrases, 0, 0, {}, {}});
  Found& f = cache_[at];
  if (finder && !f.searched) search(f, in, p, *finder, params, sp);
  return f;
}

void OptimalParser::search(Found& f, const ParseInput& in, std::int32_t p, MatchFinder& finder,
                           const ParseParams& params, const StreamParams& sp) {
  const int readable = in.data_end - p;
  f.count = 0;
  if (readable >= static_cast<int>(min_match_length))
    f.count = static_cast<std::uint8_t>(
        finder.find(in.base, p, in.max_distance, std::min(readable, MAX_MATCH_LENGTH), params.depth,
                    params.nice_length, sp, f.matches));
  f.searched = 1;
}

void OptimalParser::quick_path(const ParseInput& in, const Models& m, ParseTools& tools,
                               const ParseParams& params, std::vector<Step>& steps) {
  const StreamParams& sp = m.params;
  const Prices& prices = tools.prices;
  // Positions up to in.pos join the kept ones, unsearched.
  while (cache_pos_ + static_cast<std::int32_t>(cache_.size() - cache_head_) < in.pos)
    cache_.push_back({0, 0, kNoPhrases, 0, 0, {}, {}});
  steps.clear();
  std::uint32_t cost = 0;
  for (int i = 0; i < in.length;) {
    tools.finder.enter_until(in.base, in.pos + i, in.data_end);
    const Found& f = found_at(in, i, &tools.finder, params, sp);
    const std::uint8_t* at = in.base + in.pos + i;
    Step step{literal, 1, 0, cost};
    std::uint32_t price = static_cast<std::uint32_t>(prices.literal[at[0]]);
    if (f.count > 0) {
      const Match& longest = f.matches[f.count - 1];
      const int len = std::min<int>(longest.length, in.length - i);
      if (len >= static_cast<int>(min_match_length)) {
        const auto mp = static_cast<std::uint32_t>(
            prices.match(sp, longest.distance, static_cast<unsigned>(len)));
        std::uint32_t literals = 0;
        for (int k = 0; k < len && literals <= mp; ++k)
          literals += static_cast<std::uint32_t>(prices.literal[at[k]]);
        if (mp < literals) {
          step = {match, static_cast<std::uint8_t>(len), longest.distance, cost};
          price = mp;
        }
      }
    }
    for (int k = 1; k < step.length; ++k) found_at(in, i + k, nullptr, params, sp);
    steps.push_back(step);
    cost += price;
    i += step.length;
  }
  steps.push_back({literal, 0, 0, cost});
}

void OptimalParser::plan(const ParseInput& in, const Models& m, ParseTools& tools,
                         const ParseParams& params, std::vector<Step>& steps) {
  MatchFinder& finder = tools.finder;
  const PhraseIndex& index = tools.index;
  const Prices& prices = tools.prices;
  const int n = in.length;
  const std::uint8_t* base = in.base;
  const PhraseTable& table = m.phrases;
  const StreamParams& sp = m.params;

  // Keep what was found from in.pos on.
  // Positions left behind are dropped in bulk, once they are many.
  if (in.pos < cache_pos_ ||
      in.pos > cache_pos_ + static_cast<std::int32_t>(cache_.size() - cache_head_)) {
    cache_.clear();
    cache_head_ = 0;
  } else {
    cache_head_ += static_cast<std::size_t>(in.pos - cache_pos_);
    if (cache_head_ >= kCacheSlack) {
      cache_.erase(cache_.begin(), cache_.begin() + static_cast<long>(cache_head_));
      cache_head_ = 0;
    }
  }
  cache_pos_ = in.pos;

  if (nodes_.size() < static_cast<std::size_t>(n) + 1)
    nodes_.resize(static_cast<std::size_t>(n) + 1);
  Node* node = nodes_.data();
  for (int i = 0; i <= n; ++i) node[i].cost = kUnreached;
  node[0] = {0, -1, 0, literal, 0, 0};

  auto relax = [node, n](int to, std::uint32_t cost, int from, std::uint8_t kind, int length,
                         int arg) {
    to = std::min(to, n);  // a token running past the block ends the path
    cost += kSurcharge[kind];
    if (cost < node[to].cost)
      node[to] = {cost,
                  from,
                  static_cast<std::uint16_t>(node[from].tokens + 1),
                  kind,
                  static_cast<std::uint8_t>(length),
                  static_cast<std::uint16_t>(arg)};
  };

  // The matches at position in.pos + i, searched now or kept from before.
  auto matches_at = [&](int i, bool search) -> Found& {
    return found_at(in, i, search ? &tools.finder : nullptr, params, sp);
  };

  PhraseCandidate phrases[kMaxPhraseCandidates];
  int far = 0;  // the farthest position reached by a match or phrase
  for (int i = 0; i < n; ++i) {
    const std::uint32_t here = node[i].cost;
    if (here == kUnreached ||
        (params.prune && i + kPruneTail < far && here + kPruneBits > node[far].cost)) {
      matches_at(i, false);
      finder.enter_until(base, in.pos + i + 1, in.data_end);
      continue;
    }
    const Found& found = matches_at(i, true);
    finder.enter_until(base, in.pos + i + 1, in.data_end);
    const std::uint8_t* at = base + in.pos + i;
    const int left = n - i;
    // Tokens may run past the block (into bytes that are there) unless the
    // plan must cover it exactly.
    const int reach =
        in.exact ? left : std::max(left, std::min(in.data_end - (in.pos + i), kMaxPhraseLength));

    relax(i + 1, here + static_cast<std::uint32_t>(prices.literal[at[0]]), i, literal, 1, 0);
    if (reach >= 2) {
      int e = index.pair(at[0], at[1]);
      if (e >= 0)
        relax(i + 2, here + static_cast<std::uint32_t>(prices.pair(table, e)), i, pair, 2, e);
    }
    int longest = 0;
    if (reach >= 3) {
      int count = 0;
      Found& f = cache_[cache_head_ + static_cast<std::size_t>(i)];
      const int see = std::min(reach, kMaxPhraseLength);
      if (f.phrase_count != kNoPhrases && f.phrase_avail >= see &&
          index.clock() - f.phrase_time <= static_cast<std::uint32_t>(params.phrase_age)) {
        for (int c = 0; c < f.phrase_count; ++c)
          if (f.phrases[c].length <= reach &&
              index.unchanged_since(f.phrases[c].entry, f.phrase_time))
            phrases[count++] = f.phrases[c];
      } else {
        count = index.find(table, at, reach, params.phrase_limit, phrases, kMaxPhraseCandidates);
        f.phrase_count = kNoPhrases;
        if (count <= kKeptPhrases) {
          std::copy_n(phrases, count, f.phrases);
          f.phrase_count = static_cast<std::uint8_t>(count);
          f.phrase_avail = static_cast<std::uint8_t>(see);
          f.phrase_time = index.clock();
        }
      }
      for (int c = 0; c < count; ++c) {
        const int e = phrases[c].entry;
        if (sweep_may_reach(table, e, node[i].tokens)) continue;
        relax(i + phrases[c].length, here + static_cast<std::uint32_t>(prices.phrase(table, e)), i,
              phrase, phrases[c].length, e);
        longest = std::max(longest, static_cast<int>(phrases[c].length));
      }
    }
    int prev_len = min_match_length - 1;
    for (int c = 0; c < found.count; ++c) {
      const int dist = found.matches[c].distance;
      const int d = distance_class_of(sp, static_cast<unsigned>(dist));
      const int len = std::min(static_cast<int>(found.matches[c].length), reach);
      if (len <= prev_len) break;
      const int* price = prices.match_class[d];
      auto edge = [&](int l) {
        relax(i + l,
              here + static_cast<std::uint32_t>(price[length_class_of(static_cast<unsigned>(l))]),
              i, match, l, dist);
      };
      // Past the block's end only the longest length counts.
      edge(len);
      const int shorter = std::min(len - 1, left);
      if (params.all_lengths) {
        for (int l = shorter; l > prev_len; --l) edge(l);
      } else {
        for (int end : kClassEnds)
          if (end <= shorter && end > prev_len) edge(end);
      }
      prev_len = len;
      longest = std::max(longest, len);
    }

    if (i + longest > far) far = std::min(i + longest, n);
    // A long match or phrase is taken outright: the positions it covers
    // are entered but neither searched nor expanded.
    if (longest >= params.nice_length) {
      for (int k = 1; k < longest; ++k) matches_at(i + k, false);
      finder.enter_until(base, in.pos + i + longest, in.data_end);
      i += longest - 1;
    }
  }

  // Every candidate fits the block (a skip never passes its end), and a
  // literal edge leaves every position reachable; pruning passes over none
  // at or after the farthest position reached, or just before it.
  assert(node[n].cost != kUnreached);

  // Walk back from the end and lay the steps out forward, each with the
  // price of the path up to its start (the surcharges taken out).
  steps.clear();
  for (int i = n; i > 0; i = node[i].from)
    steps.push_back({node[i].kind, node[i].length, node[i].arg, 0});
  std::reverse(steps.begin(), steps.end());
  int i = 0;
  std::uint32_t charged = 0;
  for (Step& s : steps) {
    s.cost = node[i].cost - charged;
    charged += kSurcharge[s.kind];
    i += s.length;
  }
  steps.push_back({literal, 0, 0, node[n].cost - charged});
}

}  // namespace csdkit
