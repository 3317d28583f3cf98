// The stream writer: writes a stream token by token from token values alone
// (a literal by its byte, a match by distance and length, a phrase or pair by
// entry), keeping its own copy of the output so that matches, phrases and the
// capture see the bytes the decoder will see. Bytes before the start of the
// stream read as zeros here, as in the decoder's window in a fresh process.
//
// Meant for building exact test streams and small tools; the encoder drives
// a TokenEmitter over its own buffers instead.
#pragma once

#include <cstdint>
#include <vector>

#include "encoder/token_emitter.h"

namespace csdkit {

class StreamWriter {
 public:
  // large: the large parameter set; seed: the scrambler seed (0 = plain).
  StreamWriter(bool large, std::uint32_t seed);

  void literal(std::uint8_t byte);
  void match(unsigned distance, unsigned length);
  void phrase(int entry);  // a phrase-region entry
  void pair(int entry);    // a stored pair-region entry
  void reset();
  void stored_block(const std::uint8_t* data, int count);
  // Writes the end token and returns the finished stream.
  std::vector<std::uint8_t> finish();

  TokenEmitter& emitter() { return emitter_; }
  const Models& models() const { return emitter_.models(); }
  // The output so far (what the stream decodes to).
  std::vector<std::uint8_t> output() const;
  std::size_t output_size() const { return out_.size() - kLead; }
  std::uint64_t bits_written() const { return bits_.bits_written(); }

 private:
  static constexpr std::size_t kLead = MAX_WINDOW_SIZE;  // zeros before the stream
  const std::uint8_t* append(const std::uint8_t* bytes, int n);

  std::vector<std::uint8_t> stream_;
  VectorSink sink_;
  BitWriter bits_;
  TokenEmitter emitter_;
  std::vector<std::uint8_t> out_;
};

}  // namespace csdkit
