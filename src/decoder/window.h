// The output window: one flat buffer holding the history that matches copy
// from, followed by the pending area of decoded bytes not yet written.
//
// The buffer is sized for the larger parameter set (24960 + 8192 bytes) and
// lives as long as its decoder: it starts as zeros and is not cleared between
// streams, so a match reaching before the first byte of a stream sees what
// the previous stream of the same decoder left there. A flush writes the pending bytes and slides
// the last window_size bytes to the front, so back-references index the buffer directly and never
// wrap.
#pragma once

#include <cstdint>

#include "csdkit/callbacks.h"
#include "csdkit/errors.h"
#include "model/stream_params.h"

namespace csdkit {

inline constexpr int PENDING_SIZE = 8192;
inline constexpr int WINDOW_BUFFER_SIZE = MAX_WINDOW_SIZE + PENDING_SIZE;  // 33152
// Bytes after the buffer's end that wide copies may write over (never read,
// never written out).
inline constexpr int WINDOW_SLACK = 16;

struct OutputWindow {
  std::uint8_t buffer[WINDOW_BUFFER_SIZE + WINDOW_SLACK];
  std::uint16_t window_size;
  std::uint16_t write_position;
  const WriteCallback* output;
};

// Writes the pending bytes and slides the history; throws StreamAbort
// (write_failed) when the write callback does not take them all.
void window_flush(OutputWindow& w);

}  // namespace csdkit
