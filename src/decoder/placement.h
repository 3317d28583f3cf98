// Placing tokens: the bytes of each token put into the output window, and
// the model update run over them.
//
// Placement is the other half of decoding, after the token layer
// (token_layer.h): it needs the output, the byte rank list and the phrase
// table, and it is where the output's bytes first exist. The Placer is the
// sink that read_tokens feeds in the serial decoder and that the queue of
// the two-thread decoder replays on the placing thread; one path per token
// kind places the bytes and runs that kind's update together.
//
// Bytes go straight into the window's pending area, flushed when a token
// might not fit; the model update reads them from there (the capture
// compares and stores from the output itself).
#pragma once

#include <cstdint>
#include <cstring>

#include "csdkit/decoder.h"
#include "decoder/window.h"
#include "model/model_update.h"
#include "model/stream_abort.h"

namespace csdkit {

class Placer {
 public:
  Placer(Models& m, OutputWindow& w, DecodeStats& stats)
      : m_(m), w_(w), stats_(stats), buf_(w.buffer), limit_(m.params.window_size + PENDING_SIZE) {}

  void token(int t) { ++stats_.tokens[t]; }

  void literal(int rank) {
    const std::uint8_t b = m_.bytes.rank_to_byte[rank];
    m_.token = {TokenKind::literal, 1, b, 0};
    std::uint8_t* at = room(1);
    at[0] = b;
    model_literal_placed(m_, at);
    advance(1);
  }

  void phrase(int rank) {
    PhraseTable& pt = m_.phrases;
    const int e = phrase_entry_at(pt, rank);
    const PhraseEntry& entry = pt.entries[e];
    const int n = entry.tail_length + 1;
    m_.token = {TokenKind::phrase, static_cast<std::uint8_t>(n), static_cast<std::uint16_t>(e), 0};
    std::uint8_t* at = room(n);
    at[0] = entry.first_byte;
    copy_tail(at + 1, entry);
    model_phrase_placed(m_, at, e, n);
    advance(n);
  }

  void match(int distance, int n) {
    m_.token = {TokenKind::match, static_cast<std::uint8_t>(n), 0,
                static_cast<std::uint16_t>(distance)};
    if (static_cast<std::uint64_t>(distance) > stats_.output_bytes)
      stats_.reached_before_start = true;
    std::uint8_t* at = room(n);
    copy_match(at, distance, n);
    model_match_placed(m_, at, n);
    advance(n);
  }

  void pair(int rank) {
    PhraseTable& pt = m_.phrases;
    const int e = pair_entry_at(pt, rank);
    const PhraseEntry& entry = pt.entries[e];
    if (entry.tail_length != 1)
      throw StreamAbort{Error::corrupt, "corrupt stream: a pair token names an empty pair entry"};
    m_.token = {TokenKind::pair, 2, static_cast<std::uint16_t>(e), 0};
    std::uint8_t* at = room(2);
    at[0] = entry.first_byte;
    at[1] = entry.tail[0];
    model_pair_placed(m_, at, e);
    advance(2);
  }

  void reset() { models_reset(m_); }

  void stored(int count) {
    models_stored_block_begin(m_);
    ++stats_.stored_blocks;
    stats_.stored_bytes += static_cast<unsigned>(count);
  }

  void stored_byte(std::uint8_t b) {
    std::uint8_t* at = room(1);
    at[0] = b;
    models_stored_byte(m_, b);
    advance(1);
  }

 private:
  // Where a token of n bytes goes, after a flush if it might not fit.
  std::uint8_t* room(int n) {
    if (w_.write_position + n > limit_) window_flush(w_);
    return buf_ + w_.write_position;
  }
  void advance(int n) {
    w_.write_position = static_cast<std::uint16_t>(w_.write_position + n);
    stats_.output_bytes += static_cast<unsigned>(n);
  }

  // Placing a phrase's tail: whole 8-byte words. A tail block holds at least
  // 8 bytes (the tail pool pads small blocks) and a power of two no smaller
  // than the tail, so the last word read stays inside the block; the window
  // has WINDOW_SLACK bytes after its end for the last word written.
  static void copy_tail(std::uint8_t* to, const PhraseEntry& entry) {
    static_assert(TailPool::kMinBlock >= 8, "copy_tail reads whole 8-byte words");
    const std::uint8_t* from = entry.tail;
    for (int i = 0; i < entry.tail_length; i += 8) std::memcpy(to + i, from + i, 8);
  }

  // Placing a match: 16 bytes at a time when the source lies at least 16
  // bytes back; closer sources repeat their last `distance` bytes, byte by
  // byte. Writes up to 15 bytes past the match (into the pending area or the
  // window's slack), which later tokens overwrite before they are flushed.
  static void copy_match(std::uint8_t* at, int distance, int n) {
    const std::uint8_t* from = at - distance;
    if (distance >= 16) {
      for (int i = 0; i < n; i += 16) std::memcpy(at + i, from + i, 16);
    } else {
      for (int i = 0; i < n; ++i) at[i] = from[i];
    }
  }

  Models& m_;
  OutputWindow& w_;
  DecodeStats& stats_;
  std::uint8_t* const buf_;
  const int limit_;
};

}  // namespace csdkit
