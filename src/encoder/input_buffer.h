// The encoder's input buffer: a sliding copy of the input with history.
//
// The buffer holds the input being planned and the history behind it: the
// match finder and the phrase capture read the window (at most 24960 bytes)
// and the previous token (at most 255 bytes) below the current position, so
// a slide keeps KEEP bytes below it and moves the rest to the front. Input is
// pulled from a ByteSource in large reads; memory stays at a fixed size
// whatever the input's length.
#pragma once

#include <cstdint>
#include <vector>

namespace csdkit {

// Where the input comes from: read() gives up to `size` bytes, 0 at the end,
// or -1 when the read fails.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual long read(std::uint8_t* buffer, std::size_t size) = 0;
};

class InputBuffer {
 public:
  static constexpr std::int32_t KEEP = 32768;

  // capacity: bytes of input the buffer holds beyond KEEP.
  InputBuffer(ByteSource& source, std::int32_t capacity);

  // Makes at least `want` bytes readable from `pos` (fewer only at the end
  // of the input), sliding first if needed. Returns the slide distance (0 if
  // none): positions held by the caller move down by it. Throws
  // StreamAbort (read failed) when a read fails.
  std::int32_t fill(std::int32_t pos, std::int32_t want);

  const std::uint8_t* data() const { return buffer_.data(); }
  std::int32_t end() const { return end_; }
  bool at_eof() const { return eof_; }
  // Stream offset of buffer index 0.
  std::uint64_t offset() const { return offset_; }

 private:
  ByteSource& source_;
  std::vector<std::uint8_t> buffer_;
  std::int32_t end_ = 0;
  std::uint64_t offset_ = 0;
  bool eof_ = false;
};

}  // namespace csdkit
