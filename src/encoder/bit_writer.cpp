// Bit writer chunk output.
#include "encoder/bit_writer.h"

#include "decoder/channel.h"
#include "model/stream_abort.h"
#include "platform/file_io.h"

namespace csdkit {

bool HandleSink::write(const std::uint8_t* data, std::size_t size) {
  long n = platform::file_ops().write(handle_, data, size);
  return n >= 0 && static_cast<std::size_t>(n) == size;
}

void BitWriter::drain() {
  if (buffer_.empty()) return;
  state_ = scramble(buffer_.data(), static_cast<int>(buffer_.size()), state_);
  if (!sink_.write(buffer_.data(), buffer_.size())) throw StreamAbort{13, "write failed"};
  buffer_.clear();
}

void BitWriter::finish() {
  if (count_ > 0) {
    buffer_.push_back(static_cast<std::uint8_t>(acc_ << (8 - count_)));
    bits_ += static_cast<std::uint64_t>(8 - count_);
    count_ = 0;
  }
  drain();
}

}  // namespace csdkit
