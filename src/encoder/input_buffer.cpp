// Input buffer.
#include "encoder/input_buffer.h"

#include <cstring>

#include "model/stream_abort.h"

namespace csdkit {

InputBuffer::InputBuffer(ByteSource& source, std::int32_t capacity)
    : source_(source), buffer_(static_cast<std::size_t>(KEEP + capacity)) {}

std::int32_t InputBuffer::fill(std::int32_t pos, std::int32_t want) {
  // Nothing to do when enough is already held or the input has ended.
  if (eof_ || end_ - pos >= want) return 0;
  std::int32_t delta = 0;
  const auto size = static_cast<std::int32_t>(buffer_.size());
  // Slides only when the request would pass the buffer's end and more than KEEP lies behind pos.
  // pos then lands at KEEP: for example, pos 40000 gives delta 7232.
  if (pos + want > size && pos > KEEP) {
    delta = pos - KEEP;
    std::memmove(buffer_.data(), buffer_.data() + delta, static_cast<std::size_t>(end_ - delta));
    end_ -= delta;
    offset_ += static_cast<std::uint64_t>(delta);
  }
  // Reads until the buffer is full or the source reports the end, so one fill may call read
  // several times.
  while (!eof_ && end_ < size) {
    long n = source_.read(buffer_.data() + end_, static_cast<std::size_t>(size - end_));
    if (n < 0) throw StreamAbort{Error::read_failed, "read failed"};
    if (n == 0)
      eof_ = true;
    else
      end_ += static_cast<std::int32_t>(n);
  }
  return delta;
}

}  // namespace csdkit
