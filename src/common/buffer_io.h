// Buffer to buffer: how the decoder and the encoder run their callback-driven
// work over a span of input and a vector of output.
//
// The input is handed out in the pieces the codec asks for; the output is
// appended to the vector. A vector that cannot grow is not the caller
// refusing bytes: the write then fails and `no_room` says why, so that the
// codec's result can be told as out of memory rather than as a failed write.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "csdkit/callbacks.h"
#include "csdkit/errors.h"

namespace csdkit {

// Runs `run(read, write)` with callbacks over `input` and `output`; its
// Error, with Error::write_failed turned into Error::out_of_memory when the
// vector could not grow (`*no_room_out` is then set).
template <typename Run>
Error through_buffers(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output,
                      bool* no_room_out, const Run& run) {
  std::size_t next = 0;
  bool no_room = false;
  ReadCallback read = [&](std::uint8_t* buffer, std::size_t size) -> long {
    const std::size_t n = std::min(size, input.size() - next);
    if (n) std::memcpy(buffer, input.data() + next, n);
    next += n;
    return static_cast<long>(n);
  };
  WriteCallback write = [&](const std::uint8_t* data, std::size_t size) {
    try {
      output.insert(output.end(), data, data + size);
    } catch (const std::bad_alloc&) {
      no_room = true;
      return false;
    }
    return true;
  };
  const Error e = run(read, write);
  *no_room_out = e == Error::write_failed && no_room;
  return *no_room_out ? Error::out_of_memory : e;
}

}  // namespace csdkit
