// The bit reader: the descrambled input, most significant bit of each byte
// first, handed out in groups of 1..14 bits.
//
// It holds one block of up to INPUT_BUFFER_SIZE bytes and reads the next
// block through its channel only when a bit beyond the current one is
// needed, so a stream whose end token ends exactly at a block's end causes
// no further read. A failed read, or a source that ends before the stream
// does, abandons the stream with DecodeResult 12. Bits are never taken from
// outside the bytes the latest read delivered.
#pragma once

#include <cstdint>

#include "model/stream_params.h"

namespace csdkit {

struct BitReader {
  std::uint8_t input_buffer[INPUT_BUFFER_SIZE];
  std::int16_t input_fill;   // bytes the latest read delivered
  std::int16_t input_index;  // current byte; -1 before the first
  std::uint8_t bits_left;    // unread low bits of the current byte
  int input_handle;
};

// Moves to the next byte, refilling the block when it is used up.
void bit_reader_next_byte(BitReader& r);

inline unsigned read_bit(BitReader& r) {
  if (r.bits_left == 0) bit_reader_next_byte(r);
  --r.bits_left;
  return (r.input_buffer[r.input_index] >> r.bits_left) & 1u;
}

inline unsigned read_bits(BitReader& r, int n) {
  unsigned acc = 0;
  for (;;) {
    if (r.bits_left == 0) bit_reader_next_byte(r);
    unsigned u = r.input_buffer[r.input_index] & ((1u << r.bits_left) - 1u);
    if (n <= r.bits_left) {
      r.bits_left = static_cast<std::uint8_t>(r.bits_left - n);
      return (acc << n) + (u >> r.bits_left);
    }
    acc = (acc << r.bits_left) + u;
    n -= r.bits_left;
    r.bits_left = 0;
  }
}

}  // namespace csdkit
