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

// Placing a phrase's tail: whole 8-byte words. A tail block holds at least
// 8 bytes (the tail pool pads small blocks) and a power of two no smaller
// than the tail, so the last word read stays inside the block; the window
// has WINDOW_SLACK bytes after its end for the last word written.
inline void copy_tail(std::uint8_t* to, const PhraseEntry& entry) {
  const std::uint8_t* from = entry.tail;
  for (int i = 0; i < entry.tail_length; i += 8) std::memcpy(to + i, from + i, 8);
}

// Placing a match: 16 bytes at a time when the source lies at least 16
// bytes back; closer sources repeat their last `distance` bytes, byte by
// byte. Writes up to 15 bytes past the match (into the pending area or the
// window's slack), which later tokens overwrite before they are flushed.
inline void copy_match(std::uint8_t* at, int distance, int n) {
  const std::uint8_t* from = at - distance;
  if (distance >= 16) {
    for (int i = 0; i < n; i += 16) std::memcpy(at + i, from + i, 16);
  } else {
    for (int i = 0; i < n; ++i) at[i] = from[i];
  }
}

// Reads the stream body up to the end token.
void decode_body(Models& m, BitReader& r, OutputWindow& w, DecodeStats& stats) {
  const int W = m.params.window_size;
  const int limit = W + PENDING_SIZE;
  const bool block_flags = m.params.block_flags != 0;
  std::uint8_t* const buf = w.buffer;
  CurrentToken& tok = m.token;
  PhraseTable& pt = m.phrases;
  static_assert(TailPool::kMinBlock >= 8, "copy_tail reads whole 8-byte words");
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

    // The token: walked over the bits at hand, bit by bit only when the
    // code word may reach past the current input block.
    bits.top_up();
    int used = 0;
    int t = token_walk(m.coder, bits.window(), bits.available(), used);
    if (t >= 0) {
      bits.skip(used);
      token_coder_step(m.coder, t);
    } else {
      t = token_decode(m.coder, [&bits]() { return bits.bit(); });
    }
    ++stats.tokens[t];

    // One path per kind: read the extra bits, place the bytes, update.
    if (t >= TOKEN_PHRASE) {
      if (t < TOKEN_MATCH) {
        const int k = t - TOKEN_PHRASE;
        const int e =
            phrase_entry_at(pt, pt.phrase_class_base[k] + bits.bits(pt.phrase_class_bits[k]));
        const PhraseEntry& entry = pt.entries[e];
        const int n = entry.tail_length + 1;
        tok = {phrase, static_cast<std::uint8_t>(n), static_cast<std::uint16_t>(e), 0};
        if (w.write_position + n > limit) window_flush(w);
        std::uint8_t* at = buf + w.write_position;
        at[0] = entry.first_byte;
        copy_tail(at + 1, entry);
        model_phrase_placed(m, at, e, n);
        w.write_position = static_cast<std::uint16_t>(w.write_position + n);
        stats.output_bytes += static_cast<unsigned>(n);
      } else if (t < TOKEN_PAIR) {
        const int d = (t - TOKEN_MATCH) >> 2;
        const int l = (t - TOKEN_MATCH) & 3;
        const unsigned v = bits.bits(m.params.distance_class_bits[d]);
        const unsigned u = bits.bits(length_class_bits[l]);
        const int distance = m.params.distance_class_base[d] + static_cast<int>(v) + 1;
        const int n = length_class_base[l] + static_cast<int>(u) + min_match_length;
        tok = {match, static_cast<std::uint8_t>(n), 0, static_cast<std::uint16_t>(distance)};
        if (static_cast<std::uint64_t>(distance) > stats.output_bytes)
          stats.reached_before_start = true;
        if (w.write_position + n > limit) window_flush(w);
        std::uint8_t* at = buf + w.write_position;
        copy_match(at, distance, n);
        model_match_placed(m, at, n);
        w.write_position = static_cast<std::uint16_t>(w.write_position + n);
        stats.output_bytes += static_cast<unsigned>(n);
      } else {
        const int k = t - TOKEN_PAIR;
        const int e = pair_entry_at(pt, pt.pair_class_base[k] + bits.bits(pt.pair_class_bits[k]));
        const PhraseEntry& entry = pt.entries[e];
        if (entry.tail_length != 1)
          throw StreamAbort{Error::corrupt,
                            "corrupt stream: a pair token names an empty pair entry"};
        tok = {pair, 2, static_cast<std::uint16_t>(e), 0};
        if (w.write_position + 2 > limit) window_flush(w);
        std::uint8_t* at = buf + w.write_position;
        at[0] = entry.first_byte;
        at[1] = entry.tail[0];
        model_pair_placed(m, at, e);
        w.write_position = static_cast<std::uint16_t>(w.write_position + 2);
        stats.output_bytes += 2;
      }
    } else if (t >= TOKEN_LITERAL) {
      const int k = t - TOKEN_LITERAL;
      const int rank = BYTE_CLASS_BASE[k] + static_cast<int>(bits.bits(BYTE_CLASS_BITS[k]));
      const std::uint8_t b = m.bytes.rank_to_byte[rank];
      tok = {literal, 1, b, 0};
      if (w.write_position + 1 > limit) window_flush(w);
      std::uint8_t* at = buf + w.write_position;
      at[0] = b;
      model_literal_placed(m, at);
      w.write_position = static_cast<std::uint16_t>(w.write_position + 1);
      stats.output_bytes += 1;
    } else if (t == TOKEN_END) {
      bits.save();
      return;
    } else {
      models_reset(m);
      run = RUN_LENGTH - 1;
    }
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
