// The output window: one flat buffer holding the history that matches copy
// from, followed by the pending area of decoded bytes not yet written.
//
// The buffer is sized for the larger parameter set (24960 + 8192 bytes) and
// lives for the whole process: it starts as zeros and is never cleared, so a
// match reaching before the first byte of a stream sees what the previous
// stream left there. A flush writes the pending bytes and slides the last
// window_size bytes to the front, so back-references index the buffer
// directly and never wrap.
#pragma once

#include <cstdint>

#include "model/stream_params.h"

namespace csdkit {

struct OutputWindow {
  std::uint8_t buffer[WINDOW_BUFFER_SIZE];
  std::uint16_t window_size;
  std::uint16_t write_position;
  int output_handle;
};

// The one window of the process.
OutputWindow& output_window();

// Writes the pending bytes and slides the history; throws StreamAbort{13}
// when the write falls short.
void window_flush(OutputWindow& w);

}  // namespace csdkit
