// The bit reader: the descrambled input, most significant bit of each byte
// first, handed out in groups of 1..14 bits.
//
// It holds one block of up to INPUT_BUFFER_SIZE bytes and reads the next
// block through the read callback only when a bit beyond the current block
// is needed, so a stream whose end token ends exactly at a block's end
// causes no further read. Each block is descrambled as it arrives. A failed
// read abandons the stream with Error::read_failed, a source that ends
// before the stream does with Error::truncated. Bits are never taken from
// outside the bytes the latest read delivered.
//
// Bits wait in a 64-bit accumulator filled a byte at a time from the block.
// The decode loop works on a BitCursor, a copy of the accumulator held in
// local variables (so the compiler keeps it in registers: the window and the
// models are written through byte pointers that might otherwise alias it),
// and hands it back to the BitReader when it is done.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "csdkit/callbacks.h"
#include "csdkit/errors.h"

namespace csdkit {

inline constexpr int INPUT_BUFFER_SIZE = 4096;

struct BitReader {
  std::uint8_t input_buffer[INPUT_BUFFER_SIZE];
  std::int16_t input_fill;  // bytes the latest read delivered
  std::int16_t input_next;  // next byte of the block to enter the accumulator
  std::uint64_t acc;        // unread bits, most significant first
  int acc_bits;             // how many bits of acc are unread
  const ReadCallback* input;
  std::uint32_t scramble_state;  // keystream position of the next byte read
  std::uint64_t input_bytes;     // bytes delivered so far
};

// Starts a stream on `input`, descrambled from `seed`. Reads nothing yet.
inline void bit_reader_begin(BitReader& r, const ReadCallback& input, std::uint32_t seed) {
  r.input = &input;
  r.scramble_state = seed;
  r.input_bytes = 0;
  r.input_fill = 0;
  r.input_next = 0;
  r.acc = 0;
  r.acc_bits = 0;
}

// Reads the next block; returns its size (> 0) or throws StreamAbort
// (read_failed, or truncated when the input has ended).
int bit_reader_refill(BitReader& r);

class BitCursor {
 public:
  explicit BitCursor(BitReader& r)
      : r_(r),
        acc_(r.acc),
        bits_(r.acc_bits),
        next_(r.input_buffer + r.input_next),
        end_(r.input_buffer + r.input_fill) {}
  // Hands the position back to the reader.
  void save() {
    r_.acc = acc_;
    r_.acc_bits = bits_;
    r_.input_next = static_cast<std::int16_t>(next_ - r_.input_buffer);
  }

  // Tops the accumulator up from the current block; never reads the source.
  // With eight bytes left in the block it takes as many whole bytes as fit
  // in one load; the bits of the byte after them that also land in the
  // accumulator are that byte's own, so entering it later changes nothing.
  void top_up() {
    if (bits_ <= 56 && end_ - next_ >= 8) {
      std::uint64_t v;
      std::memcpy(&v, next_, sizeof v);
      acc_ |= load_be(v) >> bits_;
      next_ += (63 - bits_) >> 3;
      bits_ |= 56;
      return;
    }
    while (bits_ <= 56 && next_ < end_) {
      acc_ |= static_cast<std::uint64_t>(*next_++) << (56 - bits_);
      bits_ += 8;
    }
  }

  // Makes at least n bits available, reading further blocks as needed.
  void need(int n) {
    if (bits_ >= n) return;
    top_up();
    while (bits_ < n) {
      int fill = bit_reader_refill(r_);
      next_ = r_.input_buffer;
      end_ = r_.input_buffer + fill;
      top_up();
    }
  }

  unsigned bit() {
    need(1);
    unsigned b = static_cast<unsigned>(acc_ >> 63);
    acc_ <<= 1;
    --bits_;
    return b;
  }

  unsigned bits(int n) {
    need(n);
    unsigned v = static_cast<unsigned>(acc_ >> (64 - n));
    acc_ <<= n;
    bits_ -= n;
    return v;
  }

  // The bits at hand (after top_up: at least 57 unless the block is nearly
  // used up), first bit most significant, and how many of them are valid.
  std::uint64_t window() const { return acc_; }
  int available() const { return bits_; }
  // Drops n (<= available()) bits, as bits(n) would.
  void skip(int n) {
    acc_ <<= n;
    bits_ -= n;
  }

  // Unread bits of the byte last taken (0 when it is used up).
  int bits_left_in_byte() const { return bits_ & 7; }

 private:
  static std::uint64_t load_be(std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(v);
    return v;
  }

  BitReader& r_;
  std::uint64_t acc_;
  int bits_;
  const std::uint8_t* next_;
  const std::uint8_t* end_;
};

// One-off reads on the reader itself (set-up and tests).
inline unsigned read_bits(BitReader& r, int n) {
  BitCursor c(r);
  unsigned v = c.bits(n);
  c.save();
  return v;
}
inline unsigned read_bit(BitReader& r) {
  return read_bits(r, 1);
}

}  // namespace csdkit
