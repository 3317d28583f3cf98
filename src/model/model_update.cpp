// Model update after a token, and stream set-up of the models.
#include "model/model_update.h"

#include <cstring>

namespace csdkit {

void models_begin(Models& m, int mode_bit, TailPool* memory) {
  m.params = stream_params_for(mode_bit);
  phrase_table_begin(m.phrases, m.params, memory);
  phrase_table_reset(m.phrases, m.coder);
  byte_rank_classes_set(m.bytes);
  byte_ranks_reset(m.bytes);
  pair_region_reset(m.phrases);
}

int model_update(Models& m, const std::uint8_t* at) {
  PhraseTable& t = m.phrases;
  const CurrentToken& tok = m.token;
  const int n = tok.token_length;

  if (tok.token_kind == pair) pair_promote(t, tok.token_entry);
  byte_rank_promote_run(m.bytes, at, n);

  int stored = -1;
  if (tok.token_kind == match) {
    t.captured_length = static_cast<std::uint8_t>(n);
    std::memcpy(t.capture_buffer, at, static_cast<std::size_t>(n));
    stored = phrase_store(t, t.capture_buffer, n, -1);
  } else {
    const int q = t.prev_length;
    if (q == 0 || q == MAX_PHRASE_LENGTH) {
      t.captured_length = 0;
    } else {
      int len = q + n > MAX_PHRASE_LENGTH ? MAX_PHRASE_LENGTH : q + n;
      const std::uint8_t* candidate = at - q;
      if (t.captured_length == len &&
          std::memcmp(t.capture_buffer, candidate, static_cast<std::size_t>(len)) == 0) {
        t.captured_length = 0;
      } else {
        t.captured_length = static_cast<std::uint8_t>(len);
        std::memcpy(t.capture_buffer, candidate, static_cast<std::size_t>(len));
        stored =
            phrase_store(t, t.capture_buffer, len, tok.token_kind == phrase ? tok.token_entry : -1);
      }
    }
  }
  t.prev_length = static_cast<std::uint8_t>(n);

  if (tok.token_kind == phrase)
    phrase_promote(t, tok.token_entry);
  else if (tok.token_kind == match)
    phrase_promote(t, t.last_slot);
  return stored;
}

}  // namespace csdkit
