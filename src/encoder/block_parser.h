// The words the two block parsers share with the stream encoder.
//
// The stream encoder writes its input a block at a time from a plan: the
// tokens (steps) that write the block, each with the cumulative price of
// the steps before it, taken from a snapshot of the models (Prices). It
// writes the steps, checks each phrase or pair step against the table as
// it then stands, and plans again where it stopped; the cumulative prices
// also tell it how well the coming bytes compress, which decides stored
// blocks and resets.
//
// Two parsers make plans: the optimal parser (a shortest path over every
// candidate at every position) for the levels that aim at size, and the
// lazy parser (one token at a time, with one position of look-ahead) for
// the level that aims at speed. Both search with the same match finder and
// phrase index, price with the same Prices, charge the same surcharge per
// token kind and leave out the same phrase entries, so their plans differ
// only in how they choose.
#pragma once

#include <cstdint>
#include <vector>

#include "encoder/match_finder.h"
#include "encoder/phrase_index.h"
#include "encoder/prices.h"

namespace csdkit {

// The parser's collaborators: the match finder (positions entered up to its
// cursor), the phrase index that follows the phrase table, and the prices
// taken from the models for the plan at hand.
struct ParseTools {
  MatchFinder finder;
  PhraseIndex index;
  Prices prices;
};

struct ParseParams {
  int depth;           // match finder candidates per position
  int nice_length;     // a match this long is taken outright
  int phrase_limit;    // phrase index entries examined per chain
  bool all_lengths;    // every match length, not only class ends
  int phrase_age;      // phrases found this many stores ago are still used
  bool prune;          // pass over positions inside a cheaper, longer token
  int lazy_below = 0;  // lazy parser: look a position further before a shorter token
};

struct Step {
  std::uint8_t kind;    // TokenKind
  std::uint8_t length;  // bytes covered
  std::uint16_t arg;    // match distance, or phrase / pair entry
  std::uint32_t cost;   // cumulative price before this step, in bits
};

// What the parser reads: the input buffer and where the block lies in it.
struct ParseInput {
  const std::uint8_t* base;
  std::int32_t pos;       // first position of the block
  int length;             // positions to plan
  std::int32_t data_end;  // readable bytes end here (may exceed the block)
  int max_distance;       // window size, or less near the stream start
  bool exact = false;     // no token may run past the block's end
};

// What a parser charges a token beyond its price, by TokenKind. A phrase
// or pair token promotes the entry it names (a better rank, a cheaper
// token the next time) and raises its keep count, which a literal or a
// match does for no entry it could name again; the prices see none of
// that. Charging literals and matches one bit more than their price gave
// streams 0.6% smaller at level 6 on a training set (about 0.5% at level
// 9's settings); two bits, or a phrase bonus on top, gained less. The
// costs kept in the steps are prices alone.
inline constexpr std::uint32_t kSurcharge[4] = {1, 1, 0, 0};

// A parser's most phrase candidates at one position, and the longest phrase.
inline constexpr int kMaxPhraseCandidates = 64;
inline constexpr int kMaxPhraseLength = 255;

// Slots that the table's sweep may have overwritten by the time a token
// is written, `tokens` tokens into a plan: stores overwrite phrase slots in
// entry order from the slot after the last one written, at least one slot
// per token. A phrase entry within that reach of the sweep, and not kept
// by its keep count, is left out of a plan.
inline bool sweep_may_reach(const PhraseTable& t, int entry, int tokens) {
  int ahead = entry - t.last_slot - 1;
  if (ahead < 0) ahead += t.phrase_region_size;
  return ahead < 2 * tokens + 16 && t.keep_count[entry] == 0;
}

}  // namespace csdkit
