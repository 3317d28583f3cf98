// The state of one decoder: everything a decode reads and adapts, gathered in
// one object so that decoders are independent of each other.
//
// The models start afresh with every stream; the bit reader is bound to the
// stream's read callback and the window to its write callback for the length
// of one decode; with two threads, the token feed carries the tokens from
// the one to the other. The window's bytes are the only thing a stream inherits
// from the one before it. The tail pool of a stream exists only while the
// stream is decoded; when the decode ends the models let go of it.
#pragma once

#include <memory_resource>

#include "csdkit/decoder.h"
#include "decoder/bit_reader.h"
#include "decoder/token_feed.h"
#include "decoder/window.h"
#include "model/model_update.h"

namespace csdkit {

struct DecoderState {
  Models models;
  BitReader reader;
  OutputWindow window;
  DecodeStats stats;
  Error error = Error::ok;
  const char* detail = "";
  std::pmr::memory_resource* memory = std::pmr::new_delete_resource();  // never null
  // Present when the decoder runs the token layer on a thread of its own.
  std::unique_ptr<TokenFeed> feed;
};

// Decodes one stream with `s`. Never throws.
Error decode_with(DecoderState& s, const ReadCallback& read, const WriteCallback& write,
                  std::uint32_t seed);

}  // namespace csdkit
