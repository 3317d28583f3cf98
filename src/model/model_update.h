// The model update after a token: everything a literal, match, phrase or
// pair token adapts once its bytes stand in the output, in a fixed order
// that decoder and encoder share:
//   1. a pair token promotes its pair entry;
//   2. every byte of the token is promoted in the byte rank list;
//   3. capture: a match stores its own bytes; any other token stores the
//      previous token's bytes joined with its own (cut to 255), unless that
//      candidate equals the string stored last (then nothing, once);
//   4. the token's length becomes prev_length;
//   5. a phrase token promotes its entry; a match promotes the slot it just
//      wrote.
#pragma once

#include <cstdint>

#include "model/byte_ranks.h"
#include "model/phrase_table.h"
#include "model/stream_params.h"

namespace csdkit {

// The adaptive state of one stream: the models that decoder and encoder keep
// in step.
struct Models {
  StreamParams params;
  CurrentToken token;
  TokenCoder coder;
  ByteRankList bytes;
  PhraseTable phrases;
};

// `at` points at the token's first byte in the output; the previous token's
// bytes stand immediately below it. Returns the entry that the capture
// stored into, or -1 when nothing was stored. May throw StreamAbort (out of memory).
int model_update(Models& m, const std::uint8_t* at);

// Stream set-up shared by decoder and encoder: parameter set, tail blocks,
// the fresh phrase table, token coder, byte rank list and pair region.
void models_begin(Models& m, int mode_bit, TailPool* memory);
// Stream end, however it ended: the models let go of the tail pool.
inline void models_end(Models& m) {
  phrase_table_end(m.phrases);
}

// What a reset token does to the models.
inline void models_reset(Models& m) {
  phrase_table_reset(m.phrases, m.coder);
  pair_region_reset(m.phrases);
}

// Everything the models learn from a token whose bytes now stand at `at`:
// a phrase or pair token first raises its entry's keep count (part of the
// placing of its bytes), then the model update runs. Decoder and encoder
// both call this after filling m.token. Returns what model_update returns.
inline int model_token_placed(Models& m, const std::uint8_t* at) {
  if (m.token.token_kind == phrase || m.token.token_kind == pair)
    phrase_keep(m.phrases, m.token.token_entry);
  return model_update(m, at);
}

// A stored block: the models restart as after a reset token, then each raw
// byte, in order, only moves in the byte rank list (stored bytes are never
// captured and leave prev_length alone).
inline void models_stored_block_begin(Models& m) {
  models_reset(m);
}
inline void models_stored_byte(Models& m, std::uint8_t b) {
  byte_rank_promote(m.bytes, b);
}

}  // namespace csdkit
