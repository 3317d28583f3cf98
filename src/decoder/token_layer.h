// The token layer of a stream: everything that can be read from the bits
// without knowing a single output byte.
//
// A stream body is a sequence of tokens, each a code word of the adaptive
// token coder followed by extra bits whose count depends only on the token
// number, with block flags and stored blocks at the check points of the
// large set. None of that depends on the output: the token coder adapts on
// token numbers alone and is reset by reset tokens and stored blocks, the
// extra-bit counts are fixed by the parameter set, and the check points
// fall every RUN_LENGTH tokens. So the token layer can be read on its own,
// ahead of the work that places bytes and adapts the other models.
// read_tokens tells the sink each token's number (token(t), the end and
// reset tokens included) and then hands it over turned into what placing it
// needs:
//   literal(rank)            a byte rank
//   phrase(rank)             a phrase rank
//   match(distance, length)  distance 1..window, length 4..153
//   pair(rank)               a pair rank
//   reset()                  a reset token
//   stored(count)            a stored block, then stored_byte(b) per byte
// and returns after the end token. A reset token and a stored block reset
// the token coder: the sink does that, as part of what it does for them (the
// serial decoder's models reset the very coder the tokens are read with). The serial decoder's sink
// places the bytes at once; the two-thread decoder's sink queues the tokens for the thread that
// places them (token_feed.h). Input failures throw StreamAbort from inside, as the bit reader does.
#pragma once

#include <cstdint>

#include "decoder/bit_reader.h"
#include "model/byte_ranks.h"
#include "model/phrase_table.h"
#include "model/stream_params.h"
#include "model/token_coder.h"

namespace csdkit {

// The extra-bit tables of one stream, gathered so that the token layer
// reads nothing the placing side writes.
struct TokenLayout {
  std::uint16_t phrase_class_base[5];
  std::uint8_t phrase_class_bits[5];
  std::uint16_t pair_class_base[4];
  std::uint8_t pair_class_bits[4];
  std::uint16_t distance_class_base[4];
  std::uint8_t distance_class_bits[4];
  bool block_flags;
};

inline TokenLayout token_layout_of(const StreamParams& params, const PhraseTable& table) {
  TokenLayout l{};
  for (int k = 0; k < 5; ++k) {
    l.phrase_class_base[k] = params.phrase_class_base[k];
    l.phrase_class_bits[k] = params.phrase_class_bits[k];
  }
  for (int k = 0; k < 4; ++k) {
    l.pair_class_base[k] = static_cast<std::uint16_t>(table.pair_class_base[k]);
    l.pair_class_bits[k] = table.pair_class_bits[k];
    l.distance_class_base[k] = params.distance_class_base[k];
    l.distance_class_bits[k] = params.distance_class_bits[k];
  }
  l.block_flags = params.block_flags != 0;
  return l;
}

// Reads tokens from `r` up to and including the end token. The bit cursor
// is a local of its own, so that it stays in registers: the sink writes
// bytes through pointers that could otherwise alias it.
template <class Sink>
inline void read_tokens(TokenCoder& coder, const TokenLayout& layout, BitReader& r, Sink& sink) {
  BitCursor bits(r);
  unsigned run = RUN_LENGTH - 1;
  for (;;) {
    if (++run == RUN_LENGTH) {
      run = 0;
      if (layout.block_flags && bits.bit() == 0) {
        const int count = static_cast<int>(bits.bits(11));
        sink.stored(count);
        for (int i = 0; i < count; ++i) sink.stored_byte(static_cast<std::uint8_t>(bits.bits(8)));
        run = RUN_LENGTH - 1;
        continue;
      }
    }

    // The token: walked over the bits at hand, bit by bit only when the
    // code word may reach past the current input block.
    bits.top_up();
    int used = 0;
    int t;
    if (bits.available() >= MAX_CODE_LENGTH) [[likely]] {
      t = token_walk_ample(coder, bits.window(), used);
      bits.skip(used);
      token_coder_step(coder, t);
    } else if ((t = token_walk(coder, bits.window(), bits.available(), used)) >= 0) {
      bits.skip(used);
      token_coder_step(coder, t);
    } else {
      t = token_decode(coder, [&bits]() { return bits.bit(); });
    }
    sink.token(t);

    if (t >= TOKEN_PHRASE) {
      if (t < TOKEN_MATCH) {
        const int k = t - TOKEN_PHRASE;
        sink.phrase(layout.phrase_class_base[k] +
                    static_cast<int>(bits.bits(layout.phrase_class_bits[k])));
      } else if (t < TOKEN_PAIR) {
        const int d = (t - TOKEN_MATCH) >> 2;
        const int l = (t - TOKEN_MATCH) & 3;
        const unsigned v = bits.bits(layout.distance_class_bits[d]);
        const unsigned u = bits.bits(length_class_bits[l]);
        sink.match(layout.distance_class_base[d] + static_cast<int>(v) + 1,
                   length_class_base[l] + static_cast<int>(u) + min_match_length);
      } else {
        const int k = t - TOKEN_PAIR;
        sink.pair(layout.pair_class_base[k] +
                  static_cast<int>(bits.bits(layout.pair_class_bits[k])));
      }
    } else if (t >= TOKEN_LITERAL) {
      const int k = t - TOKEN_LITERAL;
      sink.literal(BYTE_CLASS_BASE[k] + static_cast<int>(bits.bits(BYTE_CLASS_BITS[k])));
    } else if (t == TOKEN_END) {
      bits.save();
      return;
    } else {
      sink.reset();
      run = RUN_LENGTH - 1;
    }
  }
}

}  // namespace csdkit
