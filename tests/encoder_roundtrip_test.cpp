// The encoder in process: every input shape packs, in both sets and at the
// low, default and top levels, into a stream that the decoder expands to
// exactly the input; stored blocks, phrases and pairs appear where the data
// calls for them; the stream is scrambled with the seed given; read and
// write failures come back as their results. The Encoder as a context:
// reused, on one thread or two, with a second thread that cannot start,
// and what its progress callback hears.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "csdkit/encoder.h"
#include "csdkit/pack.h"
#include "encoder/encoder_state.h"
#include "kit/test_support.h"
#include "model/stream_params.h"

namespace csdkit {
namespace {

using test::Bytes;

#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kScale = 1;  // sanitizers: a few times slower
#else
constexpr std::size_t kScale = 4;
#endif

struct Packed {
  Error result;
  Bytes stream;
  PackStats stats;
};

Packed pack(const Bytes& input, PackSet set, int level, std::uint32_t seed = 0,
            std::size_t piece = 1 << 16) {
  Packed p;
  std::size_t at = 0;
  PackRead read = [&](std::uint8_t* buffer, std::size_t size) {
    std::size_t n = std::min({size, piece, input.size() - at});
    std::copy_n(input.data() + at, n, buffer);
    at += n;
    return static_cast<long>(n);
  };
  PackWrite write = [&](const std::uint8_t* data, std::size_t size) {
    p.stream.insert(p.stream.end(), data, data + size);
    return true;
  };
  PackOptions options;
  options.level = level;
  options.set = set;
  options.threads = 2;
  p.result = pack_stream(read, write, seed, options, &p.stats);
  return p;
}

Bytes periodic(std::size_t period, std::size_t size, std::uint64_t seed) {
  test::Rng rng(seed);
  Bytes unit(period);
  for (auto& b : unit) b = static_cast<std::uint8_t>(rng.next());
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = unit[i % period];
  return out;
}

Bytes random_bytes(std::size_t size, std::uint64_t seed) {
  test::Rng rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng.next());
  return out;
}

// Words over a small alphabet, drawn again and again from a small
// vocabulary, with single letters in between: strings recur at every
// length, so phrases and pairs carry much of the stream.
Bytes small_alphabet(std::size_t size, std::uint64_t seed) {
  test::Rng rng(seed);
  std::vector<Bytes> words(60);
  for (auto& w : words) {
    w.resize(2 + rng.below(7));
    for (auto& b : w) b = static_cast<std::uint8_t>('a' + rng.below(5));
  }
  Bytes out;
  while (out.size() < size) {
    const Bytes& w = words[rng.below(static_cast<unsigned>(words.size()))];
    out.insert(out.end(), w.begin(), w.end());
    if (rng.below(3) == 0) out.push_back(static_cast<std::uint8_t>('a' + rng.below(5)));
  }
  out.resize(size);
  return out;
}

// Random pairs from a list of 24 pairs of distinct bytes: each pair is
// cheaper as one pair token than as two literals once it stands in the pair
// region.
Bytes pairs_of_bytes(std::size_t size, std::uint64_t seed) {
  test::Rng rng(seed);
  Bytes out;
  while (out.size() < size) {
    auto k = static_cast<std::uint8_t>(rng.below(24));
    out.push_back(static_cast<std::uint8_t>(128 + 2 * k));
    out.push_back(static_cast<std::uint8_t>(129 + 2 * k));
  }
  out.resize(size);
  return out;
}

// Text, then random bytes, then text again: stored blocks in the middle.
Bytes mixed(std::size_t size, std::uint64_t seed) {
  Bytes out = small_alphabet(size / 3, seed);
  Bytes noise = random_bytes(size / 3, seed + 1);
  out.insert(out.end(), noise.begin(), noise.end());
  Bytes tail = small_alphabet(size - out.size(), seed + 2);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Lines that differ only in a number stepping through its range: the
// phrases that run from one number to the next start and end inside the
// digits, and tokens of several lengths compete at each number.
Bytes numbered_lines(std::size_t size) {
  Bytes out;
  for (std::uint64_t i = 0; out.size() < size; ++i) {
    const std::string line = "line " + std::to_string(i * 7919 % 1000003) + " of the input\n";
    out.insert(out.end(), line.begin(), line.end());
  }
  out.resize(size);
  return out;
}

struct Shape {
  const char* name;
  std::function<Bytes()> make;
};

std::vector<Shape> shapes() {
  const std::size_t n = 16384 * kScale;
  std::vector<Shape> s = {
      {"empty", [] { return Bytes{}; }},
      {"one_byte", [] { return Bytes{0x41}; }},
      {"every_byte_value",
       [] {
         Bytes b(512);
         for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7);
         return b;
       }},
      {"run_of_zeros", [n] { return Bytes(n * 4, 0); }},
      {"run_of_one_byte", [n] { return Bytes(n * 2 + 3, 0xFF); }},
      {"random", [n] { return random_bytes(n, 1); }},
      {"small_alphabet", [n] { return small_alphabet(n * 2, 2); }},
      {"pairs_of_bytes", [n] { return pairs_of_bytes(n, 4); }},
      {"text_noise_text", [n] { return mixed(n * 3, 3); }},
      {"numbered_lines", [n] { return numbered_lines(n * 4); }},
      {"short_text", [] { return test::bytes_of("abcabcabc, abcabcabc: to be or not to be"); }},
  };
  for (std::size_t period : {2u, 3u, 153u, 154u, 255u, 256u})
    s.push_back({nullptr, [period, n] { return periodic(period, n * 2, period); }});
  // One byte either side of each window size.
  for (int window : {SMALL_SET.window_size, LARGE_SET.window_size})
    for (int delta : {-1, 1})
      s.push_back({nullptr, [window, delta] {
                     return periodic(static_cast<std::size_t>(window + delta),
                                     static_cast<std::size_t>(window) * 3, window + delta);
                   }});
  return s;
}

struct Config {
  PackSet set;
  int level;
};

class RoundTrip : public ::testing::TestWithParam<Config> {};

TEST_P(RoundTrip, EveryShapeExpandsToItsInput) {
  const Config c = GetParam();
  for (const Shape& shape : shapes()) {
    const Bytes input = shape.make();
    const std::string name = shape.name ? shape.name : "periodic " + std::to_string(input.size());
    Packed p = pack(input, c.set, c.level);
    ASSERT_EQ(p.result, Error::ok) << name;
    EXPECT_EQ(p.stats.input_bytes, input.size()) << name;
    EXPECT_EQ(p.stats.output_bytes, p.stream.size()) << name;
    test::Decoded d = test::decode_bytes(p.stream);
    ASSERT_EQ(d.error, Error::ok) << name;
    EXPECT_TRUE(d.output == input)
        << name << ": expanded " << d.output.size() << " bytes of " << input.size();
  }
}

INSTANTIATE_TEST_SUITE_P(SetsAndLevels, RoundTrip,
                         ::testing::Values(Config{PackSet::small, 1}, Config{PackSet::small, 6},
                                           Config{PackSet::small, 9}, Config{PackSet::large, 1},
                                           Config{PackSet::large, 6}, Config{PackSet::large, 9},
                                           Config{PackSet::automatic, 6}),
                         [](const auto& info) {
                           const char* set = info.param.set == PackSet::small   ? "small"
                                             : info.param.set == PackSet::large ? "large"
                                                                                : "auto";
                           return std::string(set) + "_level" + std::to_string(info.param.level);
                         });

TEST(EncoderChoices, RandomBytesGoOutStoredInTheLargeSet) {
  const Bytes input = random_bytes(40000, 7);
  Packed p = pack(input, PackSet::large, 6);
  ASSERT_EQ(p.result, Error::ok);
  EXPECT_GT(p.stats.stored_blocks, 0u);
  EXPECT_EQ(p.stats.stored_bytes, input.size());
  // Flag and count per block, the header and the end token: well under 1%.
  EXPECT_LT(p.stream.size(), input.size() + input.size() / 100);
}

TEST(EncoderChoices, NoiseBetweenTextIsStoredAndTheTextIsNot) {
  const Bytes input = mixed(30000 * 3, 11);
  Packed p = pack(input, PackSet::large, 6);
  ASSERT_EQ(p.result, Error::ok);
  EXPECT_GT(p.stats.stored_bytes, 25000u);
  EXPECT_LT(p.stats.stored_bytes, 35000u);
  EXPECT_GT(p.stats.matches + p.stats.phrases, 0u);
  EXPECT_TRUE(test::decode_bytes(p.stream).output == input);
}

// Noise, then bytes drawn from 48 values (under 6 bits of information
// each). Right after a stored block the token code is the flat initial one,
// under which those bytes price above 8 bits each: judged by those prices,
// every block after the first went out stored.
TEST(EncoderChoices, PackableBytesAfterNoiseAreNotStored) {
  Bytes input = random_bytes(8000, 13);
  test::Rng rng(14);
  for (int i = 0; i < 40000; ++i) input.push_back(static_cast<std::uint8_t>(100 + rng.below(48)));
  for (int level : {1, 6, 9}) {
    Packed p = pack(input, PackSet::large, level);
    ASSERT_EQ(p.result, Error::ok) << level;
    EXPECT_GE(p.stats.stored_bytes, 6000u) << level;
    EXPECT_LE(p.stats.stored_bytes, 8000u + STORED_BLOCK_MAX) << level;
    EXPECT_LT(p.stream.size(), 8000u + 40000u * 7 / 8) << level;
    EXPECT_TRUE(test::decode_bytes(p.stream).output == input) << level;
  }
}

// Noise that repeats noise still in the window packs as matches, even right
// after a stored block, where unplanned noise would otherwise go out stored.
TEST(EncoderChoices, RepeatedNoiseAfterStoredBlocksIsMatched) {
  const Bytes noise = random_bytes(9000, 21);
  const Bytes fresh = random_bytes(3000, 22);
  struct Case {
    const char* name;
    Bytes input;
    std::size_t unique;  // bytes that cannot be packed
  };
  Bytes twice = noise;
  twice.insert(twice.end(), noise.begin(), noise.end());
  Bytes mixed = noise;  // fresh noise, then the old noise again
  mixed.insert(mixed.end(), fresh.begin(), fresh.end());
  mixed.insert(mixed.end(), noise.begin() + 1000, noise.end());
  const Case cases[] = {{"twice", twice, noise.size()},
                        {"fresh between", mixed, noise.size() + fresh.size()}};
  for (const Case& c : cases) {
    for (int level : {1, 6, 9}) {
      Packed p = pack(c.input, PackSet::large, level);
      ASSERT_EQ(p.result, Error::ok) << c.name << " " << level;
      EXPECT_GT(p.stats.matches, 0u) << c.name << " " << level;
      EXPECT_LT(p.stream.size(), c.unique + c.unique / 16) << c.name << " " << level;
      EXPECT_TRUE(test::decode_bytes(p.stream).output == c.input) << c.name << " " << level;
    }
  }
}

// At the lazy level (1) as at the optimal parser's.
TEST(EncoderChoices, RecurringWordsUsePhrasesAndRecurringPairsUsePairs) {
  for (int level : {1, 6})
    for (PackSet set : {PackSet::small, PackSet::large}) {
      const std::string at =
          "level " + std::to_string(level) + " set " + std::to_string(static_cast<int>(set));
      Packed words = pack(small_alphabet(60000, 5), set, level);
      ASSERT_EQ(words.result, Error::ok) << at;
      EXPECT_GT(words.stats.phrases, 200u) << at;
      EXPECT_EQ(words.stats.stored_blocks, 0u) << at;
      Packed pairs = pack(pairs_of_bytes(60000, 6), set, level);
      ASSERT_EQ(pairs.result, Error::ok) << at;
      EXPECT_GT(pairs.stats.pairs, 100u) << at;
    }
}

// Level 1 keeps the steps it has planned but not written from one block to
// the next. Inputs several input buffers long, so that the buffer slides
// under a kept plan; text and noise in turn, so that stored blocks and
// resets cut the plan short; and text that repeats from far back, so that
// kept phrase steps find their entries overwritten and are planned again.
TEST(EncoderChoices, LevelOneStreamsAcrossBufferSlidesExpand) {
  Bytes turns;
  for (std::uint64_t k = 0; k < 6; ++k) {
    const Bytes text = small_alphabet(90000, 30 + k);
    const Bytes noise = random_bytes(5000 + 3000 * k, 40 + k);
    turns.insert(turns.end(), text.begin(), text.end());
    turns.insert(turns.end(), noise.begin(), noise.end());
  }
  Bytes far = small_alphabet(200000, 50);
  const Bytes again(far.begin(), far.begin() + 150000);
  far.insert(far.end(), again.begin(), again.end());
  struct Case {
    const char* name;
    Bytes input;
  };
  const Case cases[] = {{"text and noise in turn", turns}, {"text repeated from far back", far}};
  for (const Case& c : cases)
    for (PackSet set : {PackSet::small, PackSet::large}) {
      const std::string at = std::string(c.name) + " set " + std::to_string(static_cast<int>(set));
      Packed p = pack(c.input, set, 1);
      ASSERT_EQ(p.result, Error::ok) << at;
      EXPECT_LT(p.stream.size(), c.input.size()) << at;
      test::Decoded d = test::decode_bytes(p.stream);
      ASSERT_EQ(d.error, Error::ok) << at;
      EXPECT_TRUE(d.output == c.input) << at;
    }
}

// A higher level never gives a larger stream: on a short input every level
// tries the lower levels' settings too, and the higher levels always try
// level 6's. Table-like and run-like inputs are where the settings used to
// disagree most.
TEST(EncoderChoices, HigherLevelsAreNotLarger) {
  Bytes numbers;
  for (int i = 1; numbers.size() < 60000; ++i) {
    const std::string line = std::to_string(i * 7) + "\n";
    numbers.insert(numbers.end(), line.begin(), line.end());
  }
  Bytes run;
  while (run.size() < 60000) run.push_back(run.size() % 2 ? 'b' : 'a');
  struct Case {
    const char* name;
    Bytes input;
    std::vector<int> levels;  // in order, each no larger than the one before
  };
  const Case cases[] = {
      {"short text", small_alphabet(12000, 9), {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"short numbers", Bytes(numbers.begin(), numbers.begin() + 16000), {1, 2, 3, 4, 5, 6, 9}},
      {"numbers", numbers, {6, 7}},
      {"numbers", numbers, {6, 8}},
      {"numbers", numbers, {6, 9}},
      {"run", run, {6, 9}},
  };
  for (const Case& c : cases)
    for (PackSet set : {PackSet::automatic, PackSet::large}) {
      std::size_t last = SIZE_MAX;
      for (int level : c.levels) {
        const Packed p = pack(c.input, set, level);
        ASSERT_EQ(p.result, Error::ok);
        EXPECT_LE(p.stream.size(), last)
            << c.name << " level " << level << " set " << static_cast<int>(set);
        last = p.stream.size();
      }
    }
}

// Up to 256 KiB both sets are packed and the smaller kept, at every level
// above 1; past it noise goes to the large set (only it has stored blocks),
// and other input to the large set unless the small one packs a short trial
// sample clearly smaller. Level 1 takes the large set without measuring.
TEST(EncoderChoices, AutomaticSetIsTheSmallerOfTheTwo) {
  for (const Bytes& input : {small_alphabet(30000, 3), random_bytes(30000, 4)}) {
    Packed automatic = pack(input, PackSet::automatic, 6);
    Packed small = pack(input, PackSet::small, 6);
    Packed large = pack(input, PackSet::large, 6);
    EXPECT_EQ(automatic.stream.size(), std::min(small.stream.size(), large.stream.size()));
    EXPECT_EQ(automatic.stats.set,
              small.stream.size() <= large.stream.size() ? PackSet::small : PackSet::large);
  }
  const Packed noise = pack(random_bytes(300000, 5), PackSet::automatic, 6);
  ASSERT_EQ(noise.result, Error::ok);
  EXPECT_EQ(noise.stats.set, PackSet::large);
  EXPECT_EQ(noise.stats.stored_bytes, 300000u);
  // Past 256 KiB, inputs where one set leads by far from the start:
  // repeats only the large window reaches, and words that the small set's
  // cheaper codes pack better. The set chosen gives the same stream as when
  // forced.
  Bytes far_repeats = periodic(15000, 300000, 6);
  for (auto& b : far_repeats) b = static_cast<std::uint8_t>('a' + b % 16);  // not noise
  const Bytes words = small_alphabet(300000, 3);
  for (const Bytes* input : {static_cast<const Bytes*>(&far_repeats), &words}) {
    Packed automatic = pack(*input, PackSet::automatic, 6);
    Packed small = pack(*input, PackSet::small, 6);
    Packed large = pack(*input, PackSet::large, 6);
    const bool small_wins = small.stream.size() < large.stream.size();
    EXPECT_TRUE(automatic.stream == (small_wins ? small.stream : large.stream));
    EXPECT_EQ(automatic.stats.set, small_wins ? PackSet::small : PackSet::large);
  }
  // A short period packs to within a byte in either set: no clear lead, so
  // the large set, whose window pays on most long inputs.
  const Packed tie = pack(periodic(2, 300000, 7), PackSet::automatic, 6);
  ASSERT_EQ(tie.result, Error::ok);
  EXPECT_EQ(tie.stats.set, PackSet::large);
  // Level 1: the large set, for a short input that the small set packs
  // smaller as for a long one.
  const Bytes short_words = small_alphabet(30000, 3);
  EXPECT_LT(pack(short_words, PackSet::small, 1).stream.size(),
            pack(short_words, PackSet::large, 1).stream.size());
  for (const Bytes* input : {static_cast<const Bytes*>(&short_words), &words}) {
    const Packed automatic = pack(*input, PackSet::automatic, 1);
    EXPECT_TRUE(automatic.stream == pack(*input, PackSet::large, 1).stream) << input->size();
    EXPECT_EQ(automatic.stats.set, PackSet::large) << input->size();
  }
}

TEST(EncoderStream, ReadInPiecesOfAnySizeGivesTheSameStream) {
  const Bytes input = mixed(300000, 21);  // more than one input buffer
  const Bytes whole = pack(input, PackSet::large, 6, 0, 1 << 20).stream;
  for (std::size_t piece : {1u, 4093u})
    EXPECT_TRUE(pack(input, PackSet::large, 6, 0, piece).stream == whole) << piece;
  EXPECT_TRUE(test::decode_bytes(whole).output == input);
}

TEST(EncoderStream, SeedScramblesTheStream) {
  const Bytes input = small_alphabet(5000, 1);
  Packed plain = pack(input, PackSet::small, 6, 0);
  Packed scrambled = pack(input, PackSet::small, 6, INSTALLER_SEED);
  ASSERT_EQ(plain.stream.size(), scrambled.stream.size());
  EXPECT_TRUE(Bytes(plain.stream.begin(), plain.stream.begin() + 6) == test::bytes_of("SAIS60"));
  EXPECT_FALSE(plain.stream == scrambled.stream);
  EXPECT_TRUE(test::decode_bytes(scrambled.stream, INSTALLER_SEED).output == input);
}

TEST(EncoderStream, FailuresComeBackAsResults) {
  const Bytes input = random_bytes(100000, 2);
  PackOptions options;
  PackWrite sink = [](const std::uint8_t*, std::size_t) { return true; };
  std::size_t at = 0;
  PackRead failing_read = [&](std::uint8_t* buffer, std::size_t size) -> long {
    if (at >= 50000) return -1;
    std::size_t n = std::min(size, std::size_t{1000});
    std::copy_n(input.data() + at, n, buffer);
    at += n;
    return static_cast<long>(n);
  };
  EXPECT_EQ(pack_stream(failing_read, sink, 0, options), Error::read_failed);

  std::size_t written = 0;
  PackRead read = [&](std::uint8_t* buffer, std::size_t size) {
    std::size_t n = std::min(size, input.size() - written);
    std::copy_n(input.data() + written, n, buffer);
    written += n;
    return static_cast<long>(n);
  };
  PackWrite full = [](const std::uint8_t*, std::size_t) { return false; };
  EXPECT_EQ(pack_stream(read, full, 0, options), Error::write_failed);

  for (int level : {0, 10}) {
    options.level = level;
    EXPECT_EQ(pack_stream(read, sink, 0, options), Error::bad_options) << level;
  }
  options.level = 6;
  options.set = static_cast<PackSet>(2);
  EXPECT_EQ(pack_stream(read, sink, 0, options), Error::bad_options);
}

// Inputs that take each way through a pack: one attempt per set (a short
// text), the large set alone (noise), every lower level too (up to 16 KiB),
// nothing, and a text too long to hold, streamed after a trial of both sets.
struct ContextInput {
  const char* name;
  Bytes bytes;
};

std::vector<ContextInput> context_inputs() {
  return {{"short_text", small_alphabet(40000, 11)},
          {"noise", random_bytes(50000, 12)},
          {"tiny", small_alphabet(3000, 13)},
          {"empty", {}},
          {"streamed_text", small_alphabet(400000, 14)}};
}

Bytes packed_by(Encoder& encoder, const Bytes& input) {
  Bytes out;
  EXPECT_EQ(encoder.pack(input, out, 0), Error::ok) << encoder.error_detail();
  return out;
}

PackOptions options_for(int level, int threads) {
  PackOptions o;
  o.level = level;
  o.threads = threads;
  return o;
}

// One encoder packs every input at several levels in turn, and gives each
// the stream and the counts that a fresh encoder and pack_stream give.
TEST(EncoderContext, ReuseGivesTheStreamsOfFreshContexts) {
  Encoder reused;
  for (int level : {1, 6, 9}) {
    for (const ContextInput& in : context_inputs()) {
      if (level == 9 && in.bytes.size() > 100000) continue;  // slow, and nothing new
      reused.set_options(options_for(level, 2));
      const Bytes again = packed_by(reused, in.bytes);
      Encoder fresh(options_for(level, 2));
      EXPECT_TRUE(again == packed_by(fresh, in.bytes)) << in.name << " -" << level;
      EXPECT_EQ(reused.stats().output_bytes, again.size());
      EXPECT_EQ(reused.stats().input_bytes, in.bytes.size());
      Packed p = pack(in.bytes, PackSet::automatic, level);
      EXPECT_TRUE(p.stream == again) << in.name << " -" << level;
    }
  }
}

// Trials and attempts shared with a second thread change nothing; the
// second thread runs exactly where there is more than one thing to pack.
TEST(EncoderContext, OneThreadEqualsTwo) {
  for (int level : {1, 6}) {
    for (const ContextInput& in : context_inputs()) {
      Encoder one(options_for(level, 1)), two(options_for(level, 2));
      EXPECT_TRUE(packed_by(one, in.bytes) == packed_by(two, in.bytes)) << in.name << " -" << level;
      EXPECT_EQ(one.threads_used(), 1);
      // One attempt and no trial: noise, and everything at level 1.
      const bool alone = std::string(in.name) == "noise" || level == 1;
      EXPECT_EQ(two.threads_used(), alone ? 1 : 2) << in.name << " -" << level;
    }
  }
}

// A second thread that cannot be started: the pack runs on the calling
// thread and gives the same stream, without an exception.
TEST(EncoderContext, AThreadThatCannotStartStillPacks) {
  for (const ContextInput& in : context_inputs()) {
    Encoder one(options_for(6, 1));
    Encoder refused(options_for(6, 2));
    int asked = 0;
    EncoderAccess::state(refused).start_thread = [&](std::thread&, std::function<void()>) {
      ++asked;
      return false;
    };
    const Bytes expected = packed_by(one, in.bytes);
    Bytes out;
    ASSERT_EQ(refused.pack(in.bytes, out, 0), Error::ok) << in.name;
    EXPECT_TRUE(out == expected) << in.name;
    EXPECT_EQ(refused.threads_used(), 1);
    if (std::string(in.name) == "short_text") {
      EXPECT_GT(asked, 0);
    }
  }
}

// The progress callback hears input bytes packed, not read: on the calling
// thread, never more than was read, never going down, ending with the
// input's length; a long input is read far ahead of its first report.
TEST(EncoderContext, ProgressCountsPackedBytes) {
  for (const ContextInput& in : context_inputs()) {
    for (int threads : {1, 2}) {
      const std::thread::id caller = std::this_thread::get_id();
      std::uint64_t read = 0;
      std::vector<std::pair<std::uint64_t, std::uint64_t>> heard;  // (read so far, packed)
      bool other_thread = false;
      PackOptions o = options_for(1, threads);
      o.progress = [&](std::uint64_t packed) {
        other_thread |= std::this_thread::get_id() != caller;
        heard.emplace_back(read, packed);
      };
      Encoder encoder(o);
      std::size_t at = 0;
      Bytes out;
      const Error e = encoder.pack(
          [&](std::uint8_t* buffer, std::size_t size) -> long {
            const std::size_t n = std::min({size, std::size_t{4096}, in.bytes.size() - at});
            std::copy_n(in.bytes.data() + at, n, buffer);
            at += n;
            read += n;
            return static_cast<long>(n);
          },
          [&](const std::uint8_t* data, std::size_t size) {
            out.insert(out.end(), data, data + size);
            return true;
          },
          0);
      ASSERT_EQ(e, Error::ok) << in.name;
      EXPECT_FALSE(other_thread) << in.name;
      ASSERT_FALSE(heard.empty()) << in.name;
      EXPECT_EQ(heard.back().second, in.bytes.size()) << in.name;
      for (std::size_t i = 0; i < heard.size(); ++i) {
        EXPECT_LE(heard[i].second, heard[i].first) << in.name;
        if (i > 0) {
          EXPECT_GT(heard[i].second, heard[i - 1].second) << in.name;
        }
      }
      if (std::string(in.name) == "streamed_text") {
        EXPECT_LT(heard.front().second, heard.front().first / 2) << in.name;
      }
    }
  }
}

TEST(EncoderContext, OptionsOutOfRangeAreRefused) {
  const Bytes input = small_alphabet(1000, 1);
  for (PackOptions o :
       {options_for(0, 1), options_for(10, 1), options_for(6, 0), options_for(6, 3)}) {
    Encoder encoder(o);
    Bytes out;
    EXPECT_EQ(encoder.pack(input, out, 0), Error::bad_options);
    EXPECT_EQ(encoder.error(), Error::bad_options);
    EXPECT_STRNE(encoder.error_detail(), "");
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
}  // namespace csdkit
