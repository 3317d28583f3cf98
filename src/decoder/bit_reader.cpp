// Bit reader refill.
#include "decoder/bit_reader.h"

#include "common/scrambler.h"
#include "model/stream_abort.h"

namespace csdkit {

// Refills the block: reads up to INPUT_BUFFER_SIZE bytes, descrambles them in place, counts them,
// and restarts the block at its first byte; BitCursor::need then resets its pointers from the
// returned size.
int bit_reader_refill(BitReader& r) {
  long n = (*r.input)(r.input_buffer, INPUT_BUFFER_SIZE);
  if (n < 0 || n > INPUT_BUFFER_SIZE) throw StreamAbort{Error::read_failed, "read failed"};
  // input_bytes separates a source that gave nothing from one ending mid-stream.
  if (n == 0)
    throw StreamAbort{Error::truncated,
                      r.input_bytes == 0 ? "empty input: not a SAIS60 stream"
                                         : "truncated stream: the input ends before its end token"};
  // The keystream carries on from the previous block's state.
  r.scramble_state = scramble(r.input_buffer, static_cast<std::size_t>(n), r.scramble_state);
  r.input_bytes += static_cast<std::uint64_t>(n);
  r.input_fill = static_cast<std::int16_t>(n);
  r.input_next = 0;
  return static_cast<int>(n);
}

}  // namespace csdkit
