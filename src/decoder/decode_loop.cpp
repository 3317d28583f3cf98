// The stream format and the decode loop.
//
// Format (after descrambling), read most significant bit first with no byte
// alignment after the start:
//   "SAIS60"  six 8-bit bytes
//   mode bit  0 = small parameter set, 1 = large
//   body      tokens with their extra bits, up to the end token; in the large
//             set a block flag at every check point (before the first token,
//             every 500 tokens, after a reset token and after a stored
//             block): 1 = tokens follow, 0 = a stored block (11-bit count,
//             then that many raw bytes) follows.
// Tokens: 0 end, 1 reset, 2..7 literal (byte rank class), 8..12 phrase
// (phrase rank class), 13..28 match (4 * distance class + length class; the
// distance bits come before the length bits), 29..32 pair (pair rank class).
//
// A decoder's state lives in its DecoderState (decoder_state.h); the window's
// contents carry over from one stream to the next of the same decoder.
// Phrase tails come from a pool over the decoder's memory resource; the pool
// is dropped as a whole at the end, never entry by entry. Failures deep
// inside throw StreamAbort, caught here.
#include <cstring>
#include <memory_resource>

#include "decoder/decoder_state.h"
#include "model/stream_abort.h"

namespace csdkit {

namespace {

constexpr std::uint8_t kMagic[6] = {'S', 'A', 'I', 'S', '6', '0'};

// Reads the stream body up to the end token.
void decode_body(Models& m, BitReader& r, OutputWindow& w, DecodeStats& stats) {
  const int W = m.params.window_size;
  const int limit = W + PENDING_SIZE;
  const bool block_flags = m.params.block_flags != 0;
  std::uint8_t* const buf = w.buffer;
  CurrentToken& tok = m.token;
  PhraseTable& pt = m.phrases;
  unsigned run = RUN_LENGTH - 1;
  BitCursor bits(r);

  for (;;) {
    if (++run == RUN_LENGTH) {
      run = 0;
      if (block_flags && bits.bit() == 0) {
        models_stored_block_begin(m);
        int count = static_cast<int>(bits.bits(11));
        ++stats.stored_blocks;
        stats.stored_bytes += static_cast<unsigned>(count);
        for (int i = 0; i < count; ++i) {
          if (w.write_position + 1 > limit) window_flush(w);
          std::uint8_t b = static_cast<std::uint8_t>(bits.bits(8));
          buf[w.write_position++] = b;
          ++stats.output_bytes;
          models_stored_byte(m, b);
        }
        run = RUN_LENGTH - 1;
        continue;
      }
    }

    int t = token_decode(m.coder, [&bits]() { return bits.bit(); });
    ++stats.tokens[t];
    const PhraseEntry* entry = nullptr;
    if (t < TOKEN_LITERAL) {
      if (t == TOKEN_END) {
        bits.save();
        return;
      }
      models_reset(m);
      run = RUN_LENGTH - 1;
      continue;
    } else if (t < TOKEN_PHRASE) {
      int k = t - TOKEN_LITERAL;
      int rank = m.bytes.byte_class_base[k] + bits.bits(m.bytes.byte_class_bits[k]);
      tok.token_kind = literal;
      tok.token_entry = m.bytes.rank_to_byte[rank];
      tok.token_length = 1;
    } else if (t < TOKEN_MATCH) {
      int k = t - TOKEN_PHRASE;
      int rank = pt.phrase_class_base[k] + bits.bits(pt.phrase_class_bits[k]);
      tok.token_kind = phrase;
      tok.token_entry = static_cast<std::uint16_t>(phrase_entry_at(pt, rank));
      entry = &pt.entries[tok.token_entry];
      tok.token_length = static_cast<std::uint8_t>(entry->tail_length + 1);
    } else if (t < TOKEN_PAIR) {
      int d = (t - TOKEN_MATCH) >> 2;
      int l = (t - TOKEN_MATCH) & 3;
      unsigned v = bits.bits(m.params.distance_class_bits[d]);
      unsigned u = bits.bits(length_class_bits[l]);
      tok.token_kind = match;
      tok.match_distance = static_cast<std::uint16_t>(m.params.distance_class_base[d] + v + 1);
      tok.token_length = static_cast<std::uint8_t>(length_class_base[l] + u + min_match_length);
    } else {
      int k = t - TOKEN_PAIR;
      int rank = pt.pair_class_base[k] + bits.bits(pt.pair_class_bits[k]);
      tok.token_kind = pair;
      tok.token_entry = static_cast<std::uint16_t>(pair_entry_at(pt, rank));
      entry = &pt.entries[tok.token_entry];
      if (entry->tail_length != 1)
        throw StreamAbort{Error::corrupt, "corrupt stream: a pair token names an empty pair entry"};
      tok.token_length = 2;
    }

    const int n = tok.token_length;
    if (w.write_position + n > limit) window_flush(w);
    std::uint8_t* at = buf + w.write_position;
    if (tok.token_kind == literal) {
      at[0] = static_cast<std::uint8_t>(tok.token_entry);
    } else if (tok.token_kind == match) {
      const std::uint8_t* from = at - tok.match_distance;
      if (tok.match_distance >= n)
        std::memcpy(at, from, static_cast<std::size_t>(n));
      else  // overlapping: the last match_distance bytes repeat
        for (int i = 0; i < n; ++i) at[i] = from[i];
    } else {
      at[0] = entry->first_byte;
      for (int j = 0; j < entry->tail_length; ++j) at[1 + j] = entry->tail[j];
    }
    model_token_placed(m, at);
    w.write_position = static_cast<std::uint16_t>(w.write_position + n);
    stats.output_bytes += static_cast<unsigned>(n);
  }
}

}  // namespace

Error decode_with(DecoderState& s, const ReadCallback& read, const WriteCallback& write,
                  std::uint32_t seed) {
  Models& m = s.models;
  BitReader& r = s.reader;
  OutputWindow& w = s.window;
  s.stats = DecodeStats{};
  s.error = Error::ok;
  s.detail = "";
  bit_reader_begin(r, read, seed);
  w.output = &write;

  TailPool pool(s.memory ? s.memory : std::pmr::get_default_resource());
  try {
    try {
      for (std::uint8_t expected : kMagic)
        if (read_bits(r, 8) != expected)
          throw StreamAbort{Error::bad_magic, "not a SAIS60 stream (wrong magic)"};
      int mode_bit = static_cast<int>(read_bit(r));
      s.stats.mode_bit = mode_bit;
      models_begin(m, mode_bit, &pool);
      w.window_size = m.params.window_size;
      w.write_position = m.params.window_size;
      decode_body(m, r, w, s.stats);
      if (w.write_position != w.window_size) window_flush(w);
    } catch (const std::bad_alloc&) {
      throw StreamAbort{Error::out_of_memory, "out of memory"};
    }
  } catch (const StreamAbort& abort) {
    s.error = abort.code;
    s.detail = abort.cause;
  }
  s.stats.input_bytes = r.input_bytes;
  models_end(m);
  r.input = nullptr;
  w.output = nullptr;
  return s.error;
}

}  // namespace csdkit
