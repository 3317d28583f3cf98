// The lazy parser: a plan made one token at a time, for the level that
// aims at speed.
//
// The optimal parser weighs every candidate at every position; most of its
// time goes into positions that no chosen token begins at. This parser
// searches only where a token may begin. At a position it takes the
// candidate that saves the most bits against writing its bytes as literals,
// all priced by the same snapshot of the models (Prices, with the same
// surcharge per token kind): the longest match of each distance class the
// match finder returns from a shallow chain, the phrases of the phrase
// index that the upcoming bytes begin with (a short walk of each chain),
// and the pair that holds the next two bytes. Before it takes a token it
// looks one position further (lazy matching): when the best candidate
// there saves more, the position goes out as a literal and the choice moves
// on; a token of `nice_length` bytes or more is taken without looking.
// Otherwise, when the best candidate of another length is shorter and
// saves bits too, the two are weighed together with the best token that
// follows each (one more search, the shorter one's follower; the best's
// follower is searched anyway): the token that saves most alone often ends
// a few bytes into a number, a name or a field, where no token goes on,
// while a shorter one ends where a long phrase begins. On line-numbered
// text that gave streams 13% smaller in less time; on the benchmark corpus
// 1% smaller in about the same time. Weighing a longer one as well gained
// nothing more.
// Positions inside a chosen token are entered in the match finder but not
// searched.
//
// Savings are counted against literals through running sums of the
// literal prices over the block, so a candidate's worth is two reads
// whatever its length. Phrase entries the table's sweep may overwrite
// before the token is written are left out, as the optimal parser does.
//
// A lazy plan is made forward and never looks back, so the encoder keeps
// the steps it has not written yet and the parser extends the plan past
// its end: no byte is planned twice. The steps kept were priced when they
// were planned; the prices of the models drift slowly once the code has
// settled, and a phrase step whose entry has changed is planned again when
// it is written.
#pragma once

#include <cstdint>
#include <vector>

#include "encoder/block_parser.h"

namespace csdkit {

class LazyParser {
 public:
  // Plans in.length bytes from in.pos with tools.prices and appends the
  // steps to `steps`, which is empty or holds the steps that will be
  // written before in.pos followed by their sentinel (replaced; the new
  // steps' costs go on from its total). Positions are entered into the
  // match finder up to the plan's end. The new steps cover in.length
  // bytes: exactly when in.exact, else the last may run past the end into
  // bytes that are there. steps.back() is again a sentinel whose cost is
  // the total.
  void extend(const ParseInput& in, const Models& m, ParseTools& tools, const ParseParams& params,
              std::vector<Step>& steps);

 private:
  // A token that may begin at a position: what it is, and the bits it
  // saves against literals (its price and surcharge taken off).
  struct Choice {
    std::uint8_t kind;
    std::uint8_t length;
    std::uint16_t arg;
    std::int32_t gain;
    std::uint32_t price;
  };
  // The best choice at a position, and the best of another length (a
  // literal when there is none; the parser weighs it only when shorter).
  struct Options {
    Choice best{literal, 1, 0, 0, 0};
    Choice other{literal, 1, 0, 0, 0};
  };
  Options best_at(const ParseInput& in, int i, int tokens, const Models& m, ParseTools& tools,
                  const ParseParams& params);
  // Literal prices (with their surcharge) of the bytes [i, i + length).
  std::int32_t literals(int i, int length) const;

  // literal_sum_[k]: the literal prices (with their surcharge) of the
  // bytes [0, k) from in.pos.
  std::vector<std::int32_t> literal_sum_;
};

}  // namespace csdkit
