// The scrambler and the bit reader. (How a file is read through the
// scrambler is tested on the installer's path, in decode_stream_test.cpp.)
#include <gtest/gtest.h>

#include "common/scrambler.h"
#include "decoder/bit_reader.h"
#include "kit/fault_injection.h"
#include "kit/test_support.h"
#include "model/stream_abort.h"
#include "platform/file_io.h"

namespace csdkit {
namespace {

using test::Bytes;

// Deterministic for a given seed: each byte is rng.below(256), so an index reported by a failing
// test points at the same data on every run.
Bytes random_bytes(std::size_t n, std::uint64_t seed) {
  test::Rng rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng.below(256));
  return b;
}

TEST(Scramble, ZeroStateAndEmptyBuffer) {
  Bytes b = {1, 2, 3};
  EXPECT_EQ(scramble(b.data(), 3, 0), 0u);
  EXPECT_EQ(b, (Bytes{1, 2, 3}));
  // An empty buffer uses no keystream, so the state passed in comes back as it is and the bytes
  // stay untouched.
  EXPECT_EQ(scramble(b.data(), 0, 0x1234u), 0x1234u);
  EXPECT_EQ(b, (Bytes{1, 2, 3}));
}

TEST(Scramble, KeystreamAndInverse) {
  // First keystream bytes are bits 20..27 of each successive state.
  std::uint32_t s = 0x12345678u;
  Bytes zeros(4, 0);
  scramble(zeros.data(), 4, s);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(zeros[i], static_cast<std::uint8_t>(s >> 20)) << i;
    // The expected state step in 32 bits: XOR with itself shifted right by 3, shift left by 12,
    // then OR in the top 12 bits moved down; each keystream byte is the low byte of s >> 20.
    s = ((s ^ (s >> 3)) << 12) | (s >> 20);
  }
  Bytes data = random_bytes(1000, 1);
  Bytes copy = data;
  // Scrambling again with the same seed restores the data, and both calls end in the same state,
  // so the state sequence does not depend on the bytes passed through.
  std::uint32_t end1 = scramble(copy.data(), 1000, INSTALLER_SEED);
  EXPECT_NE(copy, data);
  std::uint32_t end2 = scramble(copy.data(), 1000, INSTALLER_SEED);
  EXPECT_EQ(copy, data);
  EXPECT_EQ(end1, end2);
  EXPECT_NE(end1, 0u);
}

// A bit reader over bytes in memory, given in blocks of up to 4096 bytes;
// counts the reads and can make one fail.
class BitReaderTest : public ::testing::Test {
 protected:
  // reads and fail_read_at are left as they are, so a test that opens twice resets them itself.
  void open(const Bytes& bytes, std::uint32_t seed = 0) {
    data = bytes;
    next = 0;
    bit_reader_begin(r, read, seed);
  }
  Bytes data;
  std::size_t next = 0;
  int reads = 0;
  int fail_read_at = -1;
  ReadCallback read = [this](std::uint8_t* buffer, std::size_t size) -> long {
    if (reads++ == fail_read_at) return -1;
    std::size_t n = std::min(size, data.size() - next);
    std::copy_n(data.begin() + static_cast<long>(next), n, buffer);
    next += n;
    return static_cast<long>(n);
  };
  BitReader r{};
};

TEST_F(BitReaderTest, MostSignificantBitFirst) {
  open({0xB4, 0x5F});
  // 0xB4 0x5F is 10110100 01011111: 101 is 5, the next seven bits 1010001 are 81, and the last six
  // 011111 are 31, ending on a byte boundary.
  EXPECT_EQ(read_bits(r, 3), 5u);
  EXPECT_EQ(read_bits(r, 7), 81u);
  EXPECT_EQ(read_bits(r, 6), 31u);
  EXPECT_EQ(BitCursor(r).bits_left_in_byte(), 0);
}

TEST_F(BitReaderTest, RequestsSpanningBytes) {
  open({0xFE, 0x81, 0x7F, 0xC3});
  EXPECT_EQ(read_bit(r), 1u);
  EXPECT_EQ(read_bits(r, 14), 0x7E81u >> 1);  // 7 bits + 7 bits, 1 left
  EXPECT_EQ(BitCursor(r).bits_left_in_byte(), 1);
  EXPECT_EQ(read_bits(r, 9), 0x17Fu);  // the last bit, then all of 0x7F
  EXPECT_EQ(BitCursor(r).bits_left_in_byte(), 0);
  EXPECT_EQ(read_bits(r, 8), 0xC3u);
}

TEST_F(BitReaderTest, RefillsOnlyWhenABitBeyondTheBlockIsNeeded) {
  // Only the last of 4097 bytes is 0x80, so the first bit past the first 4096-byte block reads as
  // 1 and triggers exactly the second read.
  Bytes bytes(4097, 0);
  bytes[4096] = 0x80;
  open(bytes);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(read_bits(r, 8), 0u);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(read_bit(r), 1u);
  EXPECT_EQ(reads, 2);
}

TEST_F(BitReaderTest, BlocksAreDescrambledAsTheyArrive) {
  Bytes plain = random_bytes(5000, 9);
  Bytes stored = plain;
  scramble(stored.data(), stored.size(), INSTALLER_SEED);
  open(stored, INSTALLER_SEED);
  for (std::size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(read_bits(r, 8), plain[i]) << i;
}

// The source yields 0 bytes after the first, which the reader must report as truncated; a callback
// returning -1 must be reported as a failed read.
TEST_F(BitReaderTest, EndOfSourceAndFailedRefillAbort) {
  open({0xAA});
  EXPECT_EQ(read_bits(r, 8), 0xAAu);
  try {
    read_bit(r);
    FAIL() << "read past the end";
  } catch (const StreamAbort& a) {
    EXPECT_EQ(a.code, Error::truncated);
  }
  open({0xAA});
  fail_read_at = 0;
  reads = 0;
  try {
    read_bits(r, 3);
    FAIL() << "failed refill";
  } catch (const StreamAbort& a) {
    EXPECT_EQ(a.code, Error::read_failed);
  }
}

}  // namespace
}  // namespace csdkit
