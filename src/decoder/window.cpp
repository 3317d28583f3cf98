// Output window flush.
#include "decoder/window.h"

#include <cstring>

#include "decoder/channel.h"
#include "model/stream_abort.h"

namespace csdkit {

OutputWindow& output_window() {
  static OutputWindow window{};
  return window;
}

void window_flush(OutputWindow& w) {
  const int W = w.window_size;
  const int p = w.write_position;
  const int n = p - W;
  std::memmove(w.buffer, w.buffer + (p - W), static_cast<std::size_t>(W));
  int written = channel_write(w.output_handle, w.buffer + W, n, 1);
  if (written != n) throw StreamAbort{13, "write failed"};
  w.write_position = static_cast<std::uint16_t>(W);
}

}  // namespace csdkit
