// Channels, the scrambler and the bit reader.
#include <gtest/gtest.h>

#include "decoder/bit_reader.h"
#include "installer/channel.h"
#include "kit/fault_injection.h"
#include "kit/test_support.h"
#include "model/stream_abort.h"
#include "platform/file_io.h"

namespace csdkit {
namespace {

using test::Bytes;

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
    s = ((s ^ (s >> 3)) << 12) | (s >> 20);
  }
  Bytes data = random_bytes(1000, 1);
  Bytes copy = data;
  std::uint32_t end1 = scramble(copy.data(), 1000, INSTALLER_SEED);
  EXPECT_NE(copy, data);
  std::uint32_t end2 = scramble(copy.data(), 1000, INSTALLER_SEED);
  EXPECT_EQ(copy, data);
  EXPECT_EQ(end1, end2);
  EXPECT_NE(end1, 0u);
}

class Channels : public ::testing::Test {
 protected:
  test::ScratchDir dir;
  std::string path = dir.file("f");
};

TEST_F(Channels, ChunkedReadsEqualOneRead) {
  Bytes plain = random_bytes(4096, 2);
  Bytes stored = plain;
  scramble(stored.data(), 4096, INSTALLER_SEED);
  test::write_file(path, stored);

  int h = channel_open(path.c_str(), platform::open_read_flags(), 0, INSTALLER_SEED);
  ASSERT_GE(h, 0);
  Bytes one(4096);
  ASSERT_EQ(channel_read(h, one.data(), 4096), 4096);
  std::uint32_t state_one = channel_table[h];
  EXPECT_EQ(one, plain);
  EXPECT_EQ(channel_read(h, one.data(), 4096), 0);  // end of file: state unchanged
  EXPECT_EQ(channel_table[h], state_one);
  channel_close(h);

  h = channel_open(path.c_str(), platform::open_read_flags(), 0, INSTALLER_SEED);
  Bytes bytewise(4096);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(channel_read(h, &bytewise[i], 1), 1);
  EXPECT_EQ(bytewise, plain);
  EXPECT_EQ(channel_table[h], state_one);
  channel_close(h);
}

TEST_F(Channels, WriteKeepsOrRestoresTheCallersBytes) {
  Bytes data = random_bytes(300, 3);
  for (int keep : {0, 1}) {
    int h = channel_open(path.c_str(), platform::open_create_flags(), 0600, INSTALLER_SEED);
    ASSERT_GE(h, 0);
    Bytes buf = data;
    ASSERT_EQ(channel_write(h, buf.data(), 300, keep), 300);
    channel_close(h);
    Bytes on_disk = test::read_file(path);
    if (keep)
      EXPECT_EQ(buf, on_disk);
    else
      EXPECT_EQ(buf, data);
    scramble(on_disk.data(), 300, INSTALLER_SEED);
    EXPECT_EQ(on_disk, data);
  }
}

TEST_F(Channels, PlainWriteLeavesBufferAlone) {
  int h = channel_open(path.c_str(), platform::open_create_flags(), 0600, 0);
  Bytes buf = {9, 8, 7};
  ASSERT_EQ(channel_write(h, buf.data(), 3, 1), 3);
  channel_close(h);
  EXPECT_EQ(buf, (Bytes{9, 8, 7}));
  EXPECT_EQ(test::read_file(path), buf);
}

TEST_F(Channels, FailedWriteStillAdvancesTheState) {
  test::FaultyFiles files;
  files->fail_write_at = 0;
  int h = channel_open(path.c_str(), platform::open_create_flags(), 0600, INSTALLER_SEED);
  Bytes buf(10, 0);
  EXPECT_EQ(channel_write(h, buf.data(), 10, 0), -1);
  Bytes ten(10, 0);
  EXPECT_EQ(channel_table[h], scramble(ten.data(), 10, INSTALLER_SEED));
  EXPECT_EQ(buf, Bytes(10, 0));
  channel_close(h);
}

TEST_F(Channels, FailedReadLeavesStateAndBuffer) {
  test::write_file(path, Bytes(10, 1));
  test::FaultyFiles files;
  files->fail_read_at = 0;
  int h = channel_open(path.c_str(), platform::open_read_flags(), 0, 77);
  Bytes buf(10, 5);
  EXPECT_EQ(channel_read(h, buf.data(), 10), -1);
  EXPECT_EQ(buf, Bytes(10, 5));
  EXPECT_EQ(channel_table[h], 77u);
  channel_close(h);
}

TEST_F(Channels, HandlesOutsideTheTableAreRefused) {
  test::write_file(path, Bytes(10, 1));
  {
    test::FaultyFiles files;
    files->open_handle_at_least = CHANNEL_TABLE_SIZE;
    EXPECT_EQ(channel_open(path.c_str(), platform::open_read_flags(), 0, 1), -1);
  }
  EXPECT_EQ(channel_open(dir.file("missing").c_str(), platform::open_read_flags(), 0, 1), -1);
  Bytes buf(4);
  for (int h : {-1, CHANNEL_TABLE_SIZE, 1000}) {
    EXPECT_EQ(channel_read(h, buf.data(), 4), -1);
    EXPECT_EQ(channel_write(h, buf.data(), 4, 0), -1);
  }
}

// A bit reader over bytes in memory, given in blocks of up to 4096 bytes;
// counts the reads and can make one fail.
class BitReaderTest : public ::testing::Test {
 protected:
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
