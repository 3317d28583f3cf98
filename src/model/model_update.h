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
// Each token kind has its own inline update, so the decode loop, which has
// already told the kinds apart, runs the one it needs without a second test.
#pragma once

#include <cstdint>
#include <cstring>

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

namespace model_detail {

// Whether `candidate` (len bytes) is the string stored last, which stands in
// the entry that its store wrote.
inline bool repeats_last_stored(const PhraseTable& t, const std::uint8_t* candidate, int len) {
  if (t.captured_length != len) return false;
  const PhraseEntry& last = t.entries[t.captured_entry];
  return candidate[0] == last.first_byte &&
         std::memcmp(last.tail, candidate + 1, static_cast<std::size_t>(len - 1)) == 0;
}

// Step 3 for a token other than a match, whose n bytes stand at `at` after
// the previous token's: stores the joined candidate unless it repeats the
// string stored last. The entry is written from the output itself.
inline int capture_joined(PhraseTable& t, const std::uint8_t* at, int n, int protected_entry) {
  const int q = t.prev_length;
  if (q == 0 || q == MAX_PHRASE_LENGTH) {
    t.captured_length = 0;
    return -1;
  }
  const int len = q + n > MAX_PHRASE_LENGTH ? MAX_PHRASE_LENGTH : q + n;
  const std::uint8_t* candidate = at - q;
  if (repeats_last_stored(t, candidate, len)) {
    t.captured_length = 0;
    return -1;
  }
  t.captured_length = static_cast<std::uint8_t>(len);
  const int e = phrase_store(t, candidate, len, protected_entry);
  t.captured_entry = static_cast<std::int16_t>(e);
  return e;
}

}  // namespace model_detail

// The model update of each token kind, for a token whose bytes stand at `at`
// (the previous token's bytes immediately below). Each returns the entry
// that the capture stored into, or -1 when nothing was stored, and may throw
// StreamAbort (out of memory). A phrase or pair token first raises its
// entry's keep count (part of the placing of its bytes).
inline int model_literal_placed(Models& m, const std::uint8_t* at) {
  byte_rank_promote(m.bytes, at[0]);
  const int stored = model_detail::capture_joined(m.phrases, at, 1, -1);
  m.phrases.prev_length = 1;
  return stored;
}

inline int model_match_placed(Models& m, const std::uint8_t* at, int n) {
  PhraseTable& t = m.phrases;
  byte_rank_promote_run(m.bytes, at, n);
  t.captured_length = static_cast<std::uint8_t>(n);
  const int stored = phrase_store(t, at, n, -1);
  t.captured_entry = static_cast<std::int16_t>(stored);
  t.prev_length = static_cast<std::uint8_t>(n);
  phrase_promote(t, t.last_slot);
  return stored;
}

inline int model_phrase_placed(Models& m, const std::uint8_t* at, int e, int n) {
  PhraseTable& t = m.phrases;
  phrase_keep(t, e);
  byte_rank_promote_run(m.bytes, at, n);
  const int stored = model_detail::capture_joined(t, at, n, e);
  t.prev_length = static_cast<std::uint8_t>(n);
  phrase_promote(t, e);
  return stored;
}

inline int model_pair_placed(Models& m, const std::uint8_t* at, int e) {
  PhraseTable& t = m.phrases;
  phrase_keep(t, e);
  pair_promote(t, e);
  byte_rank_promote_run(m.bytes, at, 2);
  const int stored = model_detail::capture_joined(t, at, 2, -1);
  t.prev_length = 2;
  return stored;
}

// The update for whichever token m.token describes.
inline int model_token_placed(Models& m, const std::uint8_t* at) {
  const CurrentToken& tok = m.token;
  switch (tok.token_kind) {
    case literal:
      return model_literal_placed(m, at);
    case match:
      return model_match_placed(m, at, tok.token_length);
    case phrase:
      return model_phrase_placed(m, at, tok.token_entry, tok.token_length);
    case pair:
      break;
  }
  return model_pair_placed(m, at, tok.token_entry);
}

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
