// Bit reader refill.
#include "decoder/bit_reader.h"

#include "decoder/channel.h"
#include "model/stream_abort.h"

namespace csdkit {

int bit_reader_refill(BitReader& r) {
  int n = channel_read(r.input_handle, r.input_buffer, INPUT_BUFFER_SIZE);
  if (n < 0) throw StreamAbort{12, "read failed"};
  if (n == 0) throw StreamAbort{12, "truncated stream: the source ends before its end token"};
  r.input_fill = static_cast<std::int16_t>(n);
  r.input_next = 0;
  return n;
}

}  // namespace csdkit
