// A decoder on two threads against the same decoder on one: the same output
// in the same pieces, the same statistics, the same failure and its detail,
// for good streams of every kind and for truncated, damaged and malformed
// ones; failures of either callback end the decode without a hang.
#include <gtest/gtest.h>

#include <stdexcept>

#include "csdkit/sais60.h"
#include "kit/stream_gen.h"
#include "kit/stream_writer.h"
#include "kit/test_support.h"

namespace csdkit {
namespace {

using test::Bytes;

test::Decoded decode_on(int threads, const Bytes& stream, std::uint32_t seed = 0) {
  Decoder d;
  d.set_threads(threads);
  EXPECT_EQ(d.threads(), threads);
  return test::decode_bytes(stream, seed, &d);
}

// Everything a decode reports. The input read is left out on a failure: a
// reading thread may have read ahead of the token that failed.
void expect_same(const test::Decoded& one, const test::Decoded& two, const std::string& what) {
  EXPECT_EQ(one.error, two.error) << what;
  EXPECT_EQ(one.detail, two.detail) << what;
  EXPECT_TRUE(one.output == two.output) << what;
  EXPECT_EQ(one.write_sizes, two.write_sizes) << what;
  EXPECT_EQ(one.stats.mode_bit, two.stats.mode_bit) << what;
  EXPECT_EQ(one.stats.output_bytes, two.stats.output_bytes) << what;
  EXPECT_EQ(one.stats.stored_blocks, two.stats.stored_blocks) << what;
  EXPECT_EQ(one.stats.stored_bytes, two.stats.stored_bytes) << what;
  EXPECT_EQ(one.stats.reached_before_start, two.stats.reached_before_start) << what;
  for (int t = 0; t < 33; ++t) EXPECT_EQ(one.stats.tokens[t], two.stats.tokens[t]) << what << t;
  if (one.error == Error::ok) {
    EXPECT_EQ(one.stats.input_bytes, two.stats.input_bytes) << what;
  }
}

// A stream long enough that the queue between the threads (2^16 words)
// goes round several times; its stored blocks take a word per 3 bytes.
Bytes long_stream(Bytes* output) {
  StreamWriter w(true, 0);
  test::Rng rng(11);
  Bytes raw(STORED_BLOCK_MAX);
  for (int block = 0; block < 400; ++block) {
    for (int i = 0; i < 300; ++i) w.literal(static_cast<std::uint8_t>(rng.below(40)));
    w.match(1 + static_cast<int>(rng.below(200)), 4 + static_cast<int>(rng.below(150)));
    if (block % 3 == 0) {
      for (auto& b : raw) b = static_cast<std::uint8_t>(rng.below(256));
      w.reset();  // a check point, where a stored block may stand
      w.stored_block(raw.data(), static_cast<int>(rng.below(STORED_BLOCK_MAX + 1)));
    }
  }
  *output = w.output();
  return w.finish();
}

TEST(DecodeThreads, GoodStreamsGiveWhatOneThreadGives) {
  struct Case {
    std::string name;
    Bytes stream;
    std::uint32_t seed;
  };
  std::vector<Case> cases;
  for (bool large : {false, true})
    for (std::uint64_t s = 1; s <= 4; ++s)
      cases.push_back(
          {"generated " + std::to_string(large) + "/" + std::to_string(s),
           test::generate_stream(large, 8000, s * 7 + large, s % 2 ? 0 : INSTALLER_SEED).stream,
           s % 2 ? 0u : INSTALLER_SEED});
  Bytes long_output;
  cases.push_back({"long", long_stream(&long_output), 0});
  StreamWriter empty(true, 0);
  cases.push_back({"empty", empty.finish(), 0});
  StreamWriter reach(false, 0);
  reach.match(500, 100);
  cases.push_back({"reaching before the start", reach.finish(), 0});

  for (const Case& c : cases) {
    const test::Decoded one = decode_on(1, c.stream, c.seed);
    ASSERT_EQ(one.error, Error::ok) << c.name;
    expect_same(one, decode_on(2, c.stream, c.seed), c.name);
  }
  EXPECT_TRUE(decode_on(2, cases[cases.size() - 3].stream).output == long_output);
}

TEST(DecodeThreads, BadStreamsFailAsOnOneThread) {
  std::vector<std::pair<std::string, Bytes>> cases;
  const Bytes good = test::generate_stream(true, 3000, 5).stream;
  for (std::size_t cut :
       {std::size_t{0}, std::size_t{3}, std::size_t{7}, good.size() / 2, good.size() - 1})
    cases.push_back({"cut at " + std::to_string(cut),
                     Bytes(good.begin(), good.begin() + static_cast<long>(cut))});
  // Cut inside stored blocks, tokens and extra bits of a long stream.
  Bytes long_output;
  const Bytes longer = long_stream(&long_output);
  for (std::size_t cut = 1000; cut < longer.size(); cut += longer.size() / 40 + 1)
    cases.push_back({"long cut at " + std::to_string(cut),
                     Bytes(longer.begin(), longer.begin() + static_cast<long>(cut))});
  test::Rng rng(3);
  for (int i = 0; i < 60; ++i) {
    Bytes damaged = good;
    for (int k = 0; k < 3; ++k)
      damaged[7 + rng.below(static_cast<unsigned>(damaged.size() - 7))] ^=
          static_cast<std::uint8_t>(1 + rng.below(255));
    cases.push_back({"damaged " + std::to_string(i), damaged});
  }
  cases.push_back({"wrong magic", test::bytes_of("SAIS61xxxxxxx")});
  cases.push_back({"unstored pair", {0x53, 0x41, 0x49, 0x53, 0x36, 0x30, 0x78, 0x00, 0x00}});

  int failed = 0;
  for (const auto& [name, stream] : cases) {
    const test::Decoded one = decode_on(1, stream);
    failed += one.error != Error::ok;
    expect_same(one, decode_on(2, stream), name);
  }
  EXPECT_GT(failed, 40);
}

// A write that fails stops the reading thread, however far ahead it is; a
// read callback that throws throws out of decode as on one thread. The
// decoder decodes the next stream correctly either way.
TEST(DecodeThreads, CallbackFailuresEndTheDecode) {
  Bytes expected;
  const Bytes stream = long_stream(&expected);
  Decoder d;
  d.set_threads(2);
  std::size_t next = 0;
  ReadCallback read = [&](std::uint8_t* buffer, std::size_t size) -> long {
    std::size_t n = std::min(size, stream.size() - next);
    std::copy_n(stream.begin() + static_cast<long>(next), n, buffer);
    next += n;
    return static_cast<long>(n);
  };
  int writes = 0;
  EXPECT_EQ(d.decode(
                read, [&](const std::uint8_t*, std::size_t) { return ++writes < 3; }, 0),
            Error::write_failed);
  EXPECT_EQ(writes, 3);

  next = 0;
  ReadCallback throwing = [&](std::uint8_t* buffer, std::size_t size) -> long {
    if (next > stream.size() / 2) throw std::runtime_error("gone");
    return read(buffer, size);
  };
  Bytes out;
  auto keep = [&](const std::uint8_t* data, std::size_t size) {
    out.insert(out.end(), data, data + size);
    return true;
  };
  EXPECT_THROW(d.decode(throwing, keep, 0), std::runtime_error);
  EXPECT_FALSE(out.empty());

  d.clear_window();
  out.clear();
  ASSERT_EQ(d.decode(stream, out, 0), Error::ok);
  EXPECT_TRUE(out == expected);
  EXPECT_THROW(d.set_threads(3), std::invalid_argument);
}

}  // namespace
}  // namespace csdkit
