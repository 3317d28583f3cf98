// Bit writer chunk output.
#include "encoder/bit_writer.h"

#include "common/scrambler.h"
#include "model/stream_abort.h"

namespace csdkit {

void BitWriter::drain() {
  if (buffer_.empty()) return;
  // Scrambles the chunk in place and carries the scrambler state on, so the chunks scramble as one
  // run.
  state_ = scramble(buffer_.data(), buffer_.size(), state_);
  if (!sink_.write(buffer_.data(), buffer_.size()))
    throw StreamAbort{Error::write_failed, "write failed"};
  buffer_.clear();
}

void BitWriter::finish() {
  if (count_ > 0) {
    // The count_ leftover bits sit at the bottom of acc_; the shift moves them to the top and
    // zero-fills the rest. For example, 3 bits 101 become 10100000.
    buffer_.push_back(static_cast<std::uint8_t>(acc_ << (8 - count_)));
    // The padding counts in bits_written.
    bits_ += static_cast<std::uint64_t>(8 - count_);
    count_ = 0;
  }
  drain();
}

}  // namespace csdkit
