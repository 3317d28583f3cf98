// The bit writer: bits most significant first, packed into bytes, scrambled
// with the stream's seed (0 = plain) and handed to a byte sink in chunks.
// The last byte is filled with zero bits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace csdkit {

// Where a stream's bytes go. write() returns false when the bytes could not
// all be written; the writer then abandons the stream (Error::write_failed).
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool write(const std::uint8_t* data, std::size_t size) = 0;
};

class VectorSink final : public ByteSink {
 public:
  explicit VectorSink(std::vector<std::uint8_t>& out) : out_(out) {}
  bool write(const std::uint8_t* data, std::size_t size) override {
    out_.insert(out_.end(), data, data + size);
    return true;
  }

 private:
  std::vector<std::uint8_t>& out_;
};

class BitWriter {
 public:
  BitWriter(ByteSink& sink, std::uint32_t seed) : sink_(sink), state_(seed) {
    buffer_.reserve(kChunk + 8);
  }

  // Appends the low n bits of value (n <= 32), most significant first.
  void put(std::uint32_t value, int n) {
    acc_ = (acc_ << n) | (value & ((std::uint64_t{1} << n) - 1));
    count_ += n;
    while (count_ >= 8) {
      count_ -= 8;
      buffer_.push_back(static_cast<std::uint8_t>(acc_ >> count_));
    }
    if (buffer_.size() >= kChunk) drain();
    bits_ += static_cast<std::uint64_t>(n);
  }

  // Pads the last byte with zero bits and hands everything to the sink.
  void finish();

  std::uint64_t bits_written() const { return bits_; }

 private:
  static constexpr std::size_t kChunk = 1 << 16;
  void drain();

  ByteSink& sink_;
  std::uint32_t state_;
  std::uint64_t acc_ = 0;
  int count_ = 0;
  std::uint64_t bits_ = 0;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace csdkit
