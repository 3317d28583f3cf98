// Output window flush.
#include "decoder/window.h"

#include <cstring>

#include "model/stream_abort.h"

namespace csdkit {

// The pending bytes lie at [W, p), n of them. The memmove writes only [0, W), so they are still
// intact for the write after it.
void window_flush(OutputWindow& w) {
  const int W = w.window_size;
  const int p = w.write_position;
  const int n = p - W;
  std::memmove(w.buffer, w.buffer + (p - W), static_cast<std::size_t>(W));
  if (!(*w.output)(w.buffer + W, static_cast<std::size_t>(n)))
    throw StreamAbort{Error::write_failed, "write failed"};
  // The next decoded byte goes right after the kept history.
  w.write_position = static_cast<std::uint16_t>(W);
}

}  // namespace csdkit
