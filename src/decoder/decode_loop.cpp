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
// Decoding is two layers: the token layer (token_layer.h) reads tokens from
// the bits without looking at the output, and placement (placement.h) puts
// each token's bytes into the window and runs the rest of the model update.
// One thread runs the first straight into the second. A decoder given two
// threads runs the token layer on a thread of its own, ahead of placement,
// through the token feed (token_feed.h); the output, the statistics and the
// failures are the same either way.
//
// A decoder's state lives in its DecoderState (decoder_state.h); the window's
// contents carry over from one stream to the next of the same decoder.
// Phrase tails come from a pool over the decoder's memory resource; the pool
// is dropped as a whole at the end, never entry by entry. Failures deep
// inside throw StreamAbort, caught here.
#include <cstring>
#include <memory_resource>
#include <system_error>
#include <thread>

#include "decoder/decoder_state.h"
#include "decoder/placement.h"
#include "decoder/token_feed.h"
#include "decoder/token_layer.h"
#include "model/stream_abort.h"

namespace csdkit {

namespace {

constexpr std::uint8_t kMagic[6] = {'S', 'A', 'I', 'S', '6', '0'};

// One thread: the token layer read straight into the placer.
void decode_body(Models& m, BitReader& r, OutputWindow& w, DecodeStats& stats) {
  const TokenLayout layout = token_layout_of(m.params, m.phrases);
  Placer placer(m, w, stats);
  read_tokens(m.coder, layout, r, placer);
}

// The reading thread of a two-thread decode.
void read_into_feed(TokenFeed& f, BitReader& r, TokenLayout layout) {
  FeedWriter out(f);
  try {
    try {
      read_tokens(f.coder, layout, r, out);
      out.end();
    } catch (const StreamAbort& abort) {
      f.failure = abort;
      out.fail();
    } catch (const FeedStopped&) {
      throw;
    } catch (...) {
      f.thrown = std::current_exception();
      out.fail();
    }
  } catch (const FeedStopped&) {
    // The placing side failed and no longer listens.
  }
}

// Two threads: a reading thread runs the token layer into the feed while
// this one places. Returns false, having done nothing, when the thread
// cannot be started.
bool decode_body_split(DecoderState& s) {
  Models& m = s.models;
  TokenFeed& f = *s.feed;
  f.restart();
  f.coder = m.coder;
  const TokenLayout layout = token_layout_of(m.params, m.phrases);
  std::thread reader;
  try {
    reader = std::thread(read_into_feed, std::ref(f), std::ref(s.reader), layout);
  } catch (const std::system_error&) {
    return false;
  }
  Placer placer(m, s.window, s.stats);
  try {
    replay_feed(f, placer);
  } catch (...) {
    f.stop_reading();
    reader.join();
    throw;
  }
  reader.join();
  return true;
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

  TailPool pool(s.memory);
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
      if (!(s.feed && decode_body_split(s))) decode_body(m, r, w, s.stats);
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
