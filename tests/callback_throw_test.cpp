// Callbacks that throw, in both directions and on one thread or two: the
// exception reaches the caller unchanged, the context's error() reads
// Error::aborted with a detail, any second thread has stopped, and the same
// context then packs or decodes the next input as a new one would.
#include <gtest/gtest.h>

#include <string>

#include "csdkit/decoder.h"
#include "csdkit/encoder.h"
#include "kit/test_support.h"

namespace csdkit {
namespace {

using test::Bytes;

struct Thrown {
  int where;
};

// Text, then noise: packed in both sets while short enough to be held (two
// attempts: both threads busy), streamed when long; its stream is long
// enough for many reads when decoded.
Bytes text(std::size_t size) {
  static const char* const words[] = {"packed ", "stream ", "window ", "phrase ", "token ",
                                      "model ",  "level ",  "set ",    "pair "};
  test::Rng rng(3);
  Bytes out;
  while (out.size() < size) {
    const std::string w = words[rng.below(9)];
    out.insert(out.end(), w.begin(), w.end());
  }
  out.resize(size);
  for (std::size_t i = size / 3 * 2; i < size; ++i) out[i] = static_cast<std::uint8_t>(rng.next());
  return out;
}

// Which callback throws, at which of its calls.
struct Case {
  const char* name;
  int read_at, write_at, progress_at;  // -1: never
};

const Case kCases[] = {
    {"first read", 0, -1, -1},
    {"later read", 5, -1, -1},
    {"first write", -1, 0, -1},
    {"later write", -1, 1, -1},
    {"progress", -1, -1, 2},
};

struct Calls {
  const Case& c;
  int reads = 0, writes = 0, reports = 0;
  // The callback meant to throw was called often enough to throw.
  bool reached() const {
    return (c.read_at >= 0 && reads > c.read_at) || (c.write_at >= 0 && writes > c.write_at) ||
           (c.progress_at >= 0 && reports > c.progress_at);
  }
  ReadCallback read(const Bytes& input, std::size_t& at) {
    return [this, &input, &at](std::uint8_t* buffer, std::size_t size) -> long {
      if (reads++ == c.read_at) throw Thrown{reads};
      const std::size_t n = std::min({size, std::size_t{2000}, input.size() - at});
      std::copy_n(input.data() + at, n, buffer);
      at += n;
      return static_cast<long>(n);
    };
  }
  WriteCallback write(Bytes& out) {
    return [this, &out](const std::uint8_t* data, std::size_t size) {
      if (writes++ == c.write_at) throw Thrown{writes};
      out.insert(out.end(), data, data + size);
      return true;
    };
  }
};

// An input that is held (two attempts) and one that is streamed; every
// case throws on at least one of them.
TEST(CallbackThrows, TheEncoderPassesTheExceptionOnAndStaysUsable) {
  // What a fresh context gives each input (one thread gives what two give).
  const std::size_t sizes[] = {180000, 400000};
  Bytes inputs[2], expected[2];
  for (int i = 0; i < 2; ++i) {
    inputs[i] = text(sizes[i]);
    Encoder fresh(PackOptions{6, PackSet::automatic, 1, {}});
    ASSERT_EQ(fresh.pack(inputs[i], expected[i], 0), Error::ok);
  }
  for (const Case& c : kCases) {
    int thrown = 0;
    for (int i = 0; i < 2; ++i) {
      const std::size_t size = sizes[i];
      const Bytes& input = inputs[i];
      for (int threads : {1, 2}) {
        Calls calls{c};
        PackOptions o;
        o.threads = threads;
        o.progress = [&](std::uint64_t) {
          if (calls.reports++ == c.progress_at) throw Thrown{calls.reports};
        };
        Encoder encoder(o);
        std::size_t at = 0;
        Bytes out;
        bool threw = false;
        try {
          encoder.pack(calls.read(input, at), calls.write(out), 0);
        } catch (const Thrown&) {
          threw = true;
        }
        ASSERT_EQ(threw, calls.reached()) << c.name << " " << size;
        if (!threw) continue;
        ++thrown;
        EXPECT_EQ(encoder.error(), Error::aborted) << c.name;
        EXPECT_NE(std::string(encoder.error_detail()).find("threw"), std::string::npos);

        encoder.set_options(PackOptions{6, PackSet::automatic, threads, {}});
        Bytes again;
        ASSERT_EQ(encoder.pack(input, again, 0), Error::ok) << c.name;
        EXPECT_TRUE(again == expected[i]) << c.name << " threads " << threads;
      }
    }
    EXPECT_GT(thrown, 0) << c.name;
  }
}

TEST(CallbackThrows, TheDecoderPassesTheExceptionOnAndStaysUsable) {
  const Bytes input = text(180000);
  Bytes stream;
  Encoder encoder;
  ASSERT_EQ(encoder.pack(input, stream, 0), Error::ok);
  for (int threads : {1, 2}) {
    for (const Case& c : kCases) {
      if (c.progress_at >= 0) continue;  // a decode has no progress callback
      Decoder decoder;
      decoder.set_threads(threads);
      Calls calls{c};
      std::size_t at = 0;
      Bytes out;
      EXPECT_THROW(decoder.decode(calls.read(stream, at), calls.write(out), 0), Thrown)
          << c.name;
      EXPECT_EQ(decoder.error(), Error::aborted) << c.name;
      decoder.clear_window();
      Bytes again;
      ASSERT_EQ(decoder.decode(stream, again, 0), Error::ok) << c.name;
      EXPECT_TRUE(again == input) << c.name << " threads " << threads;
    }
  }
}

}  // namespace
}  // namespace csdkit
