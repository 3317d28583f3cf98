// csdkit public interface: the Encoder, one packing context.
//
// An Encoder holds the options of its packs (csdkit/pack.h: level, set,
// threads, progress), the buffers a pack reads ahead into, and the result
// of the last pack: its error, a precise description of it and its
// statistics. It can pack any number of inputs one after another; each pack
// starts from nothing (a stream never depends on the one packed before it),
// so a reused encoder gives the same streams as a new one for each input.
// Many encoders can live at once, each used by one thread at a time;
// nothing is shared between them.
//
// Threads: with options.threads == 2 a pack that compares attempts (or
// tries both sets on a sample) runs some of them on a second thread, which
// it starts and joins within the call; with 1, or when that thread cannot
// be started, everything runs on the calling thread. Nothing throws for a
// thread that cannot start. The read, write and progress callbacks are
// only ever called on the calling thread.
//
// Callbacks that throw: the pack stops (the second thread, if any, stops
// after its current round and is joined), error() reads Error::aborted,
// and the exception passes unchanged to the caller of pack(). Part of the
// stream may already have been written. The encoder stays usable.
//
// Lifetimes: error_detail() points to a static text; it stays valid for
// the life of the program. stats() refers into the encoder: valid until
// its next pack, move or destruction. The buffers a pack reads ahead into
// are kept for the next pack and freed with the encoder.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "csdkit/callbacks.h"
#include "csdkit/errors.h"
#include "csdkit/pack.h"

namespace csdkit {

struct EncoderState;

class Encoder {
 public:
  // Options out of range are reported by pack() as Error::bad_options.
  explicit Encoder(const PackOptions& options = {});
  ~Encoder();
  Encoder(Encoder&&) noexcept;
  Encoder& operator=(Encoder&&) noexcept;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  void set_options(const PackOptions& options);
  const PackOptions& options() const;

  // Packs everything `read` gives into one stream scrambled with `seed`
  // (0 = plain), written through `write`. On failure part of the stream
  // may already have been written.
  Error pack(const ReadCallback& read, const WriteCallback& write, std::uint32_t seed);

  // Buffer to buffer: appends the stream of `input` to `output`.
  Error pack(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output,
             std::uint32_t seed);

  // The last pack's result, a precise description of its failure ("" after
  // a success), and its statistics.
  Error error() const;
  const char* error_detail() const;
  const PackStats& stats() const;

  // How many threads the last pack ran on (1 or 2).
  int threads_used() const;

 private:
  friend struct EncoderAccess;
  std::unique_ptr<EncoderState> state_;
};

}  // namespace csdkit
