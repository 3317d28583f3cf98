// The stream encoder: input in, one SAIS60 stream out, for one parameter
// set and level.
//
// It plans a block of input with the optimal parser (prices taken from the
// models for every plan), writes the planned tokens through a TokenEmitter
// up to the block's end or until the adaptive code may have drifted from
// the plan's prices, and plans again from where it stopped; the planned
// look-ahead past the block keeps the block edge from cutting tokens short.
// Before each token it checks that a planned phrase or pair entry still
// holds the bytes (stores made since the plan may have taken its slot) and
// plans again if not. Every store the emitter reports goes to the phrase
// index. Noise that follows a stored block and repeats nothing in the
// window goes out stored without a plan. At level 1 the lazy parser plans
// instead, and the steps a round leaves unwritten are kept and the plan
// extended past them, not planned again.
//
// Stretches that do not compress (the plan prices them above 8 bits a byte)
// go out as stored blocks at check points of the large set; when such a
// stretch begins far from a check point, a reset token makes one at once.
#pragma once

#include <cstdint>

#include "csdkit/pack.h"
#include "encoder/bit_writer.h"
#include "encoder/block_parser.h"
#include "encoder/input_buffer.h"

namespace csdkit {

struct LevelParams {
  ParseParams parse;
  int block;          // most bytes written from one plan
  int drift_shift;    // a plan writes (33 + tokens in the code's history) >> this many tokens
  bool lazy = false;  // planned by the lazy parser, else by the optimal one
};

const LevelParams& level_params(int level);
// The optimal parser's lightest settings: the quick trial that picks the
// set packs with them.
const LevelParams& light_params();

// True when the order-0 entropy of n bytes at data is so high that they
// look like noise (the test that sends noise out stored).
bool looks_like_noise(const std::uint8_t* data, int n);

// Packs all of `source` into `sink` with the given set (0 small, 1 large),
// scrambled with `seed`; options.progress hears of the input bytes packed,
// and `stats` receives the counts. Throws StreamAbort on a failed read
// or write, or when memory runs out.
void encode_stream(ByteSource& source, ByteSink& sink, std::uint32_t seed, int mode_bit, int level,
                   const PackOptions& options, PackStats& stats);
// The same with the settings given.
void encode_stream(ByteSource& source, ByteSink& sink, std::uint32_t seed, int mode_bit,
                   const LevelParams& params, const PackOptions& options, PackStats& stats);

}  // namespace csdkit
