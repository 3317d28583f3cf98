// The parser: the cheapest way, in bits, to write a block of input as
// tokens, priced from a snapshot of the models.
//
// A shortest-path search over the positions of the block: from each position
// the edges are a literal, a pair (when a stored pair holds the next two
// bytes), every indexed phrase that the upcoming bytes begin with, and the
// matches of the match finder, each at its longest length and at the last
// length of every shorter length class (or at every length, at the top
// levels). Edge weights come from Prices, plus a bit for a literal or a
// match: a phrase or pair token also promotes the entry it names, which the
// prices do not see (the steps keep the prices alone). A position whose
// longest match reaches `nice_length` takes that match outright: the
// positions it covers are entered in the match finder but not searched,
// which keeps long runs and repeats fast. With pruning, so are the
// positions inside a token that reaches further at a lower price than the
// path to them, all but the last few before its end.
//
// The plan is a list of steps; the caller writes a prefix of them and plans
// again from where it stopped, with refreshed prices. It also keeps the
// cumulative price at each step, which tells the caller how well the coming
// bytes compress (stored blocks and resets are decided from it). The
// matches found for the look-ahead are kept, so planning again over the same
// positions does not search them again; so are the phrase candidates, as
// long as few stores came since (the index's clock tells) and each kept
// entry is unchanged: a plan made soon after misses at most the newest
// phrases.
//
// Stores made while the plan is written overwrite phrase slots in entry
// order from the slot after the last one written, at least one slot per
// token. A phrase whose slot the sweep may reach before the token that uses
// it (judged from the tokens on the path so far) is left out of the plan.
#pragma once

#include <cstdint>
#include <vector>

#include "encoder/block_parser.h"

namespace csdkit {

class OptimalParser {
 public:
  // Plans in.length bytes from in.pos with tools.prices. Each position is
  // entered into the match finder once it has been searched (or passed
  // over inside a long token). The steps cover in.length bytes: exactly
  // when in.exact, else the last one may run past the end into bytes that
  // are there (a long phrase or match is not cut short by the block edge).
  // steps.back() is followed by a sentinel whose cost is the total.
  void plan(const ParseInput& in, const Models& m, ParseTools& tools, const ParseParams& params,
            std::vector<Step>& steps);

  // A quick path over in.length bytes from in.pos, for a bound on what the
  // plan would price them at: at each token the longest match found there,
  // or a literal where no match is cheaper than literals. Steps as from
  // plan(), each token exactly inside the block. in.pos lies within the
  // last plan's reach; positions are searched only where a token begins,
  // and what is found is kept for the plans that follow.
  void quick_path(const ParseInput& in, const Models& m, ParseTools& tools,
                  const ParseParams& params, std::vector<Step>& steps);

  // The buffer slid down by delta.
  void slide(std::int32_t delta) { cache_pos_ -= delta; }
  // Forget the kept matches (a new stream).
  void clear() {
    cache_.clear();
    cache_head_ = 0;
  }

 private:
  struct Node {
    std::uint32_t cost;
    std::int32_t from;
    std::uint16_t tokens;  // tokens on the path to here
    std::uint8_t kind;
    std::uint8_t length;
    std::uint16_t arg;
  };
  static constexpr int kKeptPhrases = 8;
  static constexpr std::uint8_t kNoPhrases = 0xFF;
  // What was found at one position: its matches, and its phrase candidates
  // with the index's clock and the bytes the search could see (kNoPhrases:
  // none kept, search again).
  struct Found {
    std::uint8_t searched;
    std::uint8_t count;
    std::uint8_t phrase_count;
    std::uint8_t phrase_avail;
    std::uint32_t phrase_time;
    Match matches[4];
    PhraseCandidate phrases[kKeptPhrases];
  };
  Found& found_at(const ParseInput& in, int i, MatchFinder* finder, const ParseParams& params,
                  const StreamParams& sp);
  void search(Found& f, const ParseInput& in, std::int32_t p, MatchFinder& finder,
              const ParseParams& params, const StreamParams& sp);

  std::vector<Node> nodes_;
  std::vector<Found> cache_;  // matches at cache_pos_ + i in cache_[cache_head_ + i]
  std::size_t cache_head_ = 0;
  std::int32_t cache_pos_ = 0;
};

}  // namespace csdkit
