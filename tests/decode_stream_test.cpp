// The decoder end to end: the worked example streams, streams written token
// by token with the stream writer (every token kind, both parameter sets,
// stored blocks, resets, flush boundaries), window carry-over between
// decodes, malformed input and injected file-system faults.
#include "installer/decode_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "common/scrambler.h"
#include "csdkit/sais60.h"
#include "installer/install_paths.h"
#include "kit/fault_injection.h"
#include "kit/installer_support.h"
#include "kit/process.h"
#include "kit/stream_gen.h"
#include "kit/stream_writer.h"
#include "kit/test_support.h"

namespace csdkit {
namespace {

using test::Bytes;
using test::decode_bytes;

const Bytes kSmallExample = {0x53, 0x41, 0x49, 0x53, 0x36, 0x30, 0x12,
                             0x1F, 0x45, 0xD1, 0xB0, 0x11, 0xF0};
const Bytes kLargeExample = {0x53, 0x41, 0x49, 0x53, 0x36, 0x30, 0xC9,
                             0x0F, 0xA2, 0xE8, 0xD8, 0x08, 0xF8};

Bytes scrambled(Bytes b, std::uint32_t seed) {
  scramble(b.data(), b.size(), seed);
  return b;
}

TEST(DecodeStream, WorkedExamples) {
  for (const Bytes* s : {&kSmallExample, &kLargeExample}) {
    auto d = decode_bytes(*s);
    EXPECT_EQ(d.error, Error::ok);
    EXPECT_EQ(d.output, test::bytes_of("abcabcabc"));
    auto e = decode_bytes(scrambled(*s, INSTALLER_SEED), INSTALLER_SEED);
    EXPECT_EQ(e.error, Error::ok);
    EXPECT_EQ(e.output, test::bytes_of("abcabcabc"));
  }
}

TEST(DecodeStream, WriterReproducesWorkedExamples) {
  for (bool large : {false, true}) {
    StreamWriter w(large, 0);
    for (char c : std::string("abc")) w.literal(static_cast<std::uint8_t>(c));
    w.match(3, 6);
    EXPECT_EQ(w.finish(), large ? kLargeExample : kSmallExample);
  }
}

// Random streams of every token kind, in both sets, plain and scrambled.
TEST(DecodeStream, RandomWrittenStreamsRoundTrip) {
  for (bool large : {false, true}) {
    std::array<int, 33> seen{};
    int stored = 0;
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
      std::uint32_t scramble_seed = seed % 2 ? 0 : INSTALLER_SEED;
      test::Generated g = test::generate_stream(large, 6000, seed * 31 + large, scramble_seed);
      auto d = decode_bytes(g.stream, scramble_seed);
      ASSERT_EQ(d.error, Error::ok) << "seed " << seed << " large " << large;
      ASSERT_EQ(d.output.size(), g.output.size());
      ASSERT_TRUE(d.output == g.output) << "seed " << seed << " large " << large;
      for (int t = 0; t < 33; ++t) seen[t] += g.token_classes[t];
      stored += g.stored_blocks;
    }
    for (int t = 0; t < 33; ++t) EXPECT_GT(seen[t], 0) << "token " << t << " never written";
    if (large) {
      EXPECT_GT(stored, 0);
    }
  }
}

// Stored blocks of 0 and 2047 bytes, and one that starts with 8000 bytes
// pending: it flushes when exactly 8192 are pending.
TEST(DecodeStream, StoredBlocks) {
  StreamWriter w(true, 0);
  test::Rng rng(5);
  for (int i = 0; i < 8000; ++i) w.literal(static_cast<std::uint8_t>(rng.below(7)));
  w.reset();
  Bytes empty;
  w.stored_block(empty.data(), 0);
  Bytes raw(STORED_BLOCK_MAX);
  for (auto& b : raw) b = static_cast<std::uint8_t>(rng.below(256));
  w.stored_block(raw.data(), STORED_BLOCK_MAX);
  w.literal('z');
  Bytes expected = w.output();
  auto d = decode_bytes(w.finish());
  ASSERT_EQ(d.error, Error::ok);
  EXPECT_TRUE(d.output == expected);
  ASSERT_EQ(d.write_sizes.size(), 2u);
  EXPECT_EQ(d.write_sizes[0], 8192u);
  EXPECT_EQ(d.write_sizes[1], 8000u + 2047 + 1 - 8192);
}

// A token that ends exactly at the end of the pending area is placed without
// a flush; one byte more flushes first.
TEST(DecodeStream, FlushBoundaries) {
  for (int extra : {0, 1}) {
    StreamWriter w(false, 0);
    test::Rng rng(9);
    for (int i = 0; i < 8192 - 20; ++i) w.literal(static_cast<std::uint8_t>(rng.below(256)));
    w.match(100, 20 + extra);
    w.literal('!');
    Bytes expected = w.output();
    auto d = decode_bytes(w.finish());
    ASSERT_EQ(d.error, Error::ok);
    EXPECT_TRUE(d.output == expected);
    ASSERT_EQ(d.write_sizes.size(), 2u);
    EXPECT_EQ(d.write_sizes[0], extra ? 8192u - 20 : 8192u);
  }
}

TEST(DecodeStream, OutputSizesAndWrites) {
  struct Case {
    int bytes;
    std::size_t writes;
  } cases[] = {{0, 0}, {1, 1}, {7937, 1}, {8192, 1}, {8193, 2}};
  for (const Case& c : cases) {
    StreamWriter w(false, 0);
    for (int i = 0; i < c.bytes; ++i) w.literal(static_cast<std::uint8_t>(i * 7));
    auto d = decode_bytes(w.finish());
    ASSERT_EQ(d.error, Error::ok);
    EXPECT_EQ(d.output.size(), static_cast<std::size_t>(c.bytes));
    EXPECT_EQ(d.write_sizes.size(), c.writes) << c.bytes << " bytes";
  }
}

TEST(DecodeStream, MatchAtFullWindowDistance) {
  for (bool large : {false, true}) {
    StreamWriter w(large, 0);
    const unsigned W = w.models().params.window_size;
    test::Rng rng(11);
    for (unsigned i = 0; i < W + 20000; ++i) w.literal(static_cast<std::uint8_t>(rng.below(256)));
    w.match(W, MAX_MATCH_LENGTH);
    w.match(W, 4);
    Bytes expected = w.output();
    auto d = decode_bytes(w.finish());
    ASSERT_EQ(d.error, Error::ok);
    EXPECT_TRUE(d.output == expected);
  }
}

// A match reaching before the stream start copies what the previous decode
// left in the same decoder's window; in a new decoder that is zeros.
TEST(DecodeStream, MatchBeforeStartSeesPreviousFile) {
  StreamWriter a(false, 0);
  test::Rng rng(13);
  for (int i = 0; i < 12000; ++i) a.literal(static_cast<std::uint8_t>(rng.below(256)));
  Bytes first = a.output();
  Decoder decoder;
  ASSERT_EQ(decode_bytes(a.finish(), 0, &decoder).error, Error::ok);

  StreamWriter b(false, 0);
  b.match(500, 100);
  auto d = decode_bytes(b.finish(), 0, &decoder);
  ASSERT_EQ(d.error, Error::ok);
  Bytes want(first.end() - 500, first.end() - 400);
  EXPECT_TRUE(d.output == want);
}

TEST(DecodeStream, MatchBeforeStartIsZeroInANewDecoder) {
  StreamWriter b(true, 0);
  b.match(24960, 153);
  b.match(1, 10);
  auto d = decode_bytes(b.finish());
  ASSERT_EQ(d.error, Error::ok);
  EXPECT_EQ(d.output, Bytes(163, 0));
}

TEST(DecodeStream, MalformedInput) {
  struct Case {
    const char* name;
    Bytes stream;
    Error error;
  } cases[] = {
      {"empty file", {}, Error::truncated},
      {"wrong magic", test::bytes_of("SAIS61xxxxxxx"), Error::bad_magic},
      {"magic only", test::bytes_of("SAIS60"), Error::truncated},
      // Mode 0, then token 32 (initial code 11110) with pair rank 56, never stored.
      {"unstored pair", {0x53, 0x41, 0x49, 0x53, 0x36, 0x30, 0x78, 0x00, 0x00}, Error::corrupt},
  };
  for (const Case& c : cases) {
    auto d = decode_bytes(c.stream);
    EXPECT_EQ(d.error, c.error) << c.name;
    EXPECT_FALSE(d.detail.empty()) << c.name;
    EXPECT_TRUE(d.output.empty()) << c.name;
  }
}

TEST(DecodeStream, EveryCutIsATruncation) {
  test::Generated g = test::generate_stream(true, 400, 77);
  for (std::size_t cut = 0; cut < g.stream.size(); ++cut) {
    Bytes part(g.stream.begin(), g.stream.begin() + static_cast<long>(cut));
    auto d = decode_bytes(part);
    ASSERT_EQ(d.error, Error::truncated) << "cut at " << cut;
  }
}

// Garbage after a valid header ends as a stream, truncated or corrupt, never
// a crash (the sanitizer build checks every access).
TEST(DecodeStream, GarbageBodiesEndCleanly) {
  test::Rng rng(21);
  for (int i = 0; i < 300; ++i) {
    Bytes s = test::bytes_of("SAIS60");
    int n = 1 + static_cast<int>(rng.below(3000));
    for (int k = 0; k < n; ++k) s.push_back(static_cast<std::uint8_t>(rng.below(256)));
    auto d = decode_bytes(s);
    EXPECT_TRUE(d.error == Error::ok || d.error == Error::truncated || d.error == Error::corrupt)
        << error_name(d.error);
  }
}

struct Staged {
  int result;
  std::string why;
};
// The installer's own path (stage_entry, then place) within one folder.
Staged stage_and_place(const std::filesystem::path& dir, const std::string& origin,
                       const std::string& target, std::uint32_t seed, Decoder& decoder) {
  Staged s{0, ""};
  s.result = installer_test::install_entry(dir, origin, dir, target, &s.why, seed, decoder);
  return s;
}

TEST(DecodeStream, InjectedFaults) {
  test::Generated g = test::generate_stream(false, 8000, 3);
  ASSERT_GT(g.output.size(), 3 * 8192u);
  struct Case {
    const char* name;
    void (*arm)(test::Faults&);
    int result;
    const char* why;
  } cases[] = {
      {"first read fails", [](test::Faults& f) { f.fail_read_at = 0; }, DECODE_READ_FAILED,
       "the file on the CSD cannot be read: Input/output error"},
      {"later read fails", [](test::Faults& f) { f.fail_read_at = 2; }, DECODE_READ_FAILED,
       "the file on the CSD cannot be read: Input/output error"},
      {"short write", [](test::Faults& f) { f.short_write_at = 1; }, DECODE_WRITE_FAILED,
       "the new file cannot be written: No space left on device"},
      {"failed write", [](test::Faults& f) { f.fail_write_at = 0; }, DECODE_WRITE_FAILED,
       "the new file cannot be written: Input/output error"},
      {"close fails", [](test::Faults& f) { f.fail_close = true; }, DECODE_BAD_STREAM,
       "the file on the CSD cannot be examined or closed"},
      {"flush fails", [](test::Faults& f) { f.fail_flush = true; }, DECODE_WRITE_FAILED,
       "the new file cannot be written: Input/output error"},
  };
  for (const Case& c : cases) {
    test::ScratchDir dir;
    test::write_file(dir.file("s"), g.stream);
    test::write_file(dir.file("o"), test::bytes_of("old"));
    Decoder decoder;
    Staged s;
    {
      test::FaultyFiles files;
      c.arm(*files);
      s = stage_and_place(dir.path(), "s", "o", 0, decoder);
    }
    EXPECT_EQ(s.result, c.result) << c.name;
    EXPECT_EQ(s.why.substr(0, std::string(c.why).size()), c.why) << c.name;
    EXPECT_EQ(test::read_file(dir.file("o")), test::bytes_of("old")) << c.name;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2)
        << c.name << ": a temporary was left";
  }
}

TEST(DecodeStream, OpenFailures) {
  test::ScratchDir dir;
  test::write_file(dir.file("s"), kSmallExample);
  std::filesystem::create_directory(dir.path() / "folder");
  std::filesystem::create_symlink(dir.file("s"), dir.file("link"));
  Decoder decoder;
  struct Case {
    const char* origin;
    const char* target;
    int result;
    const char* why;
  } cases[] = {
      {"missing", "o", DECODE_SOURCE_OPEN_FAILED,
       "the file on the CSD cannot be opened: No such file or directory"},
      {"folder", "o", DECODE_SOURCE_OPEN_FAILED,
       "the file on the CSD cannot be opened: Is a directory"},
      {"link", "o", DECODE_SOURCE_OPEN_FAILED,
       "the file on the CSD cannot be opened: A symbolic link is in the way"},
      {"s", "no/such/dir", DECODE_DESTINATION_CREATE_FAILED,
       "the new file cannot be created: No such file or directory"},
      {"s", "folder", DECODE_DESTINATION_CREATE_FAILED,
       "the new file cannot be created: Is a directory"},
  };
  for (const Case& c : cases) {
    Staged s = stage_and_place(dir.path(), c.origin, c.target, 0, decoder);
    EXPECT_EQ(s.result, c.result) << c.origin << " " << c.target;
    EXPECT_EQ(s.why, c.why);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("o")));
}

// The destination carries the source's access and write times, to the
// nanosecond; backslashes of a list line name folders.
TEST(DecodeStream, TimeStampsAndBackslashPaths) {
  test::ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "sub");
  std::string src = dir.file("sub/s");
  test::write_file(src, kSmallExample);
  struct timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
  Decoder decoder;
  ASSERT_EQ(stage_and_place(dir.path(), installer::native_relative("sub\\s"),
                            installer::native_relative("sub\\o"), 0, decoder)
                .result,
            DECODE_OK);
  // Reading the source may itself move its access time; the destination
  // gets the source's times as they stand after the decode.
  struct stat st {};
  struct stat ss {};
  ASSERT_EQ(stat(dir.file("sub/o").c_str(), &st), 0);
  ASSERT_EQ(stat(src.c_str(), &ss), 0);
  EXPECT_EQ(st.st_atim.tv_sec, ss.st_atim.tv_sec);
  EXPECT_EQ(st.st_atim.tv_nsec, ss.st_atim.tv_nsec);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(test::read_file(dir.file("sub/o")), test::bytes_of("abcabcabc"));
}

// The source is descrambled as it arrives, whatever the sizes of the reads:
// a file read one byte at a time expands as one read in whole blocks does,
// and a read that fails leaves nothing behind.
TEST(Channels, ReadsOfAnySizeGiveTheSameBytes) {
  test::Generated g = test::generate_stream(true, 3000, 9, INSTALLER_SEED);
  test::ScratchDir dir;
  test::write_file(dir.file("s"), g.stream);
  for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
    Decoder decoder;
    test::FaultyFiles files;
    files->read_piece = piece;
    ASSERT_EQ(stage_and_place(dir.path(), "s", "o", INSTALLER_SEED, decoder).result, DECODE_OK)
        << piece;
    EXPECT_TRUE(test::read_file(dir.file("o")) == g.output) << piece;
    if (piece == 1) {
      EXPECT_GE(files->reads, static_cast<int>(g.stream.size()));
    }
  }
  // The wrong seed reads noise: not a stream.
  Decoder decoder;
  EXPECT_EQ(stage_and_place(dir.path(), "s", "p", INSTALLER_SEED + 1, decoder).result,
            DECODE_BAD_STREAM);
  EXPECT_FALSE(std::filesystem::exists(dir.file("p")));
}

// Tails come from the memory resource handed in; when it runs dry the
// decode ends with out_of_memory, nothing is left pointing into it, and the
// same decoder decodes the next stream.
TEST(DecodeStream, MemoryExhaustionLeavesTheDecoderUsable) {
  test::Generated g = test::generate_stream(false, 3000, 8);
  for (std::size_t size : {std::size_t{0}, std::size_t{20000}, std::size_t{200000}}) {
    std::vector<std::byte> block(size + 1);
    std::pmr::monotonic_buffer_resource tiny(block.data(), size, std::pmr::null_memory_resource());
    Decoder decoder(&tiny);
    Bytes out;
    EXPECT_EQ(decoder.decode(g.stream, out, 0), Error::out_of_memory) << size;
    EXPECT_STREQ(decoder.error_detail(), "out of memory");
    decoder.set_memory_resource(nullptr);
    out.clear();
    ASSERT_EQ(decoder.decode(g.stream, out, 0), Error::ok) << size;
    EXPECT_TRUE(out == g.output);
    EXPECT_STREQ(decoder.error_detail(), "");
  }
}

// The window is the decoder's: a new decoder reads a reach before the start
// as zeros, a used one as the previous stream's last bytes, and
// clear_window() makes it new again.
TEST(DecodeContext, WindowCarryOverBelongsToTheDecoder) {
  Bytes first = test::generate_stream(true, 2000, 5).stream;
  Bytes first_out = decode_bytes(first).output;
  ASSERT_GE(first_out.size(), 200u);
  StreamWriter b(true, 0);
  b.match(100, 100);
  Bytes reach = b.finish();

  Decoder fresh;
  test::Decoded reached = decode_bytes(reach, 0, &fresh);
  EXPECT_EQ(reached.output, Bytes(100, 0));
  EXPECT_TRUE(reached.stats.reached_before_start);
  EXPECT_FALSE(decode_bytes(first).stats.reached_before_start);

  Decoder used;
  ASSERT_EQ(decode_bytes(first, 0, &used).error, Error::ok);
  Bytes want(first_out.end() - 100, first_out.end());
  EXPECT_EQ(decode_bytes(reach, 0, &used).output, want);
  used.clear_window();
  EXPECT_EQ(decode_bytes(reach, 0, &used).output, Bytes(100, 0));
}

// Decoders share nothing: two threads, each decoding its own list of
// streams with its own decoder, give what one thread gives decoding both
// lists one after the other with two decoders.
TEST(DecodeContext, TwoThreadsGiveTheSameAsOneAfterTheOther) {
  std::vector<Bytes> lists[2];
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < 6; ++i)
      lists[t].push_back(
          test::generate_stream((i + t) % 2 == 0, 3000, 100 * t + i, i % 2 ? INSTALLER_SEED : 0)
              .stream);
  auto run = [&](int t, std::vector<Bytes>& outs) {
    Decoder d;
    for (int i = 0; i < 6; ++i)
      outs.push_back(decode_bytes(lists[t][i], i % 2 ? INSTALLER_SEED : 0, &d).output);
  };
  std::vector<Bytes> serial[2], parallel[2];
  run(0, serial[0]);
  run(1, serial[1]);
  std::thread a([&] { run(0, parallel[0]); });
  std::thread b([&] { run(1, parallel[1]); });
  a.join();
  b.join();
  EXPECT_TRUE(serial[0] == parallel[0]);
  EXPECT_TRUE(serial[1] == parallel[1]);
  EXPECT_FALSE(serial[0][0].empty());
}

// The statistics and the failure travel with the decoder that made them.
TEST(DecodeContext, StatsAndErrorsStayWithTheirDecoder) {
  Decoder good, bad;
  Bytes out;
  test::Generated g = test::generate_stream(true, 500, 3);
  ASSERT_EQ(good.decode(g.stream, out, 0), Error::ok);
  EXPECT_EQ(bad.decode(test::bytes_of("SAIS61xxxx"), out, 0), Error::bad_magic);
  EXPECT_EQ(good.error(), Error::ok);
  EXPECT_EQ(good.stats().mode_bit, 1);
  EXPECT_EQ(good.stats().output_bytes, g.output.size());
  EXPECT_EQ(good.stats().input_bytes, g.stream.size());
  EXPECT_EQ(bad.stats().mode_bit, -1);
  EXPECT_STREQ(bad.error_detail(), "not a SAIS60 stream (wrong magic)");
}

}  // namespace
}  // namespace csdkit
