// csdkit public interface: the SAIS60 decoder.
//
// A Decoder is one decoding context: it owns the adaptive models, the bit
// reader, the output window, the statistics and the failure of the last
// stream. Many decoders can live at once, each used by one thread at a time;
// nothing is shared between them.
//
// What survives from one stream to the next: only the output window's
// bytes. A stream whose first matches reach back before its own start reads
// the previous stream's last bytes there (a new decoder reads zeros), as one
// run of the installer does with its single decoder. clear_window() makes a
// used decoder behave like a new one. Every model is started afresh by every
// stream.
//
// Memory: phrase tails come from the memory resource given to the decoder
// (plain new and delete when none is given; the process's default resource
// is never looked at) and are all returned when the decode ends, however it
// ends. Running out of it ends the stream with
// Error::out_of_memory and leaves the decoder usable.
//
// The input is read through a callback in pieces of up to 4096 bytes,
// descrambled with the seed (0 = plain); the output is written through a
// callback in pieces of at most 8192 bytes. The decoder does no file I/O.
// Both callbacks are called during decode() only: the write callback on
// the calling thread, the read callback there too unless the decoder runs
// on two threads (set_threads). Either may throw: the decode stops, the
// reading thread (if any) is stopped and joined, error() reads
// Error::aborted and the exception passes unchanged to the caller of
// decode(); the decoder stays usable (csdkit/callbacks.h).
//
// Lifetimes: the memory resource must outlive every decode made while it
// is set; nothing is kept in it between decodes, so it may be destroyed
// or replaced once decode() has returned. error_detail() points to a
// static text, valid for the life of the program; stats() refers into the
// decoder, valid until its next decode, move or destruction.
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <vector>

#include "csdkit/callbacks.h"
#include "csdkit/errors.h"

namespace csdkit {

// What a decode read, filled as far as the stream got (also on failure).
struct DecodeStats {
  int mode_bit = -1;              // -1: the header was not read
  std::uint64_t tokens[33] = {};  // by token number
  std::uint64_t stored_blocks = 0;
  std::uint64_t stored_bytes = 0;
  std::uint64_t input_bytes = 0;   // bytes the read callback delivered
  std::uint64_t output_bytes = 0;  // bytes decoded; after a failure, also those never written
  // A match reached back before the stream's first byte, into what the
  // decoder's window held before (zeros in a new decoder): the expansion
  // then depends on the stream decoded before it.
  bool reached_before_start = false;
};

struct DecoderState;

class Decoder {
 public:
  // `memory`: where phrase tails come from; null means new and delete
  // (std::pmr::new_delete_resource()).
  explicit Decoder(std::pmr::memory_resource* memory = nullptr);
  ~Decoder();
  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  void set_memory_resource(std::pmr::memory_resource* memory);

  // 1 (the default): a decode runs on the calling thread alone. 2: a second
  // thread reads the input and the token layer ahead of the calling thread,
  // which places the bytes, runs the models and writes the output; the
  // output, the statistics and the errors are those of one thread. The read
  // callback is then called on that second thread (never two calls at once),
  // and on a failure the input may have been read further than one thread
  // would have read it. When the thread cannot be started the decode runs on
  // one. Throws std::invalid_argument for other counts; std::bad_alloc when
  // the queue between the threads (256 KiB) cannot be had.
  void set_threads(int threads);
  int threads() const;

  // Decodes one stream from `read` to `write`. Stops at the end token; what
  // the input holds beyond it is not read.
  Error decode(const ReadCallback& read, const WriteCallback& write, std::uint32_t seed);

  // Buffer to buffer: appends the expansion of `input` to `output`.
  Error decode(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output,
               std::uint32_t seed);

  // Zeroes the output window: the next stream sees what a new decoder sees.
  void clear_window();

  // The last decode's result, a precise description of its failure ("" after
  // a success), and its statistics.
  Error error() const;
  const char* error_detail() const;
  const DecodeStats& stats() const;

 private:
  std::unique_ptr<DecoderState> state_;
};

}  // namespace csdkit
