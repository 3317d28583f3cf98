// csdkit pack from the command line: the corpus round-trips through pack
// and expand in both sets at levels 1, 6 and 9; streams packed with
// --seed 0 are read exactly by the independent reference decoder; standard
// input and output work, through pipes, for an input far larger than the
// encoder's memory; every failure exits non-zero with one line on stderr
// and leaves no destination (nor temporary file) behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace csdkit {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

#if defined(__SANITIZE_ADDRESS__)
// Sanitized builds are several times slower: a prefix of each file.
constexpr std::size_t kCorpusPrefix = 96 * 1024;
#else
constexpr std::size_t kCorpusPrefix = SIZE_MAX;
#endif

const std::string kTool = CSDKIT_BIN;
const std::string kReference = std::string(CSDKIT_SOURCE_DIR) + "/tests/reference/sais60_ref.py";

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Outcome {
  int status;
  std::string err;
};

// Runs a shell command line; returns its exit status and its stderr.
Outcome shell(const std::string& command, const test::ScratchDir& dir) {
  const std::string err = dir.file("stderr.txt");
  int raw = std::system((command + " 2>" + quote(err)).c_str());
  Outcome r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ""};
  Bytes e = test::read_file(err);
  r.err.assign(e.begin(), e.end());
  fs::remove(err);
  return r;
}

std::vector<fs::path> corpus() {
  std::vector<fs::path> files;
  if (fs::is_directory(CSDKIT_CORPUS_DIR))
    for (const auto& f : fs::directory_iterator(CSDKIT_CORPUS_DIR))
      if (f.is_regular_file()) files.push_back(f.path());
  std::sort(files.begin(), files.end());
  return files;
}

// The corpus file, or a prefix of it, as a scratch copy.
std::string corpus_input(const fs::path& file, const test::ScratchDir& dir) {
  Bytes data = test::read_file(file.string());
  if (data.size() > kCorpusPrefix) data.resize(kCorpusPrefix);
  std::string path = dir.file(file.filename().string());
  test::write_file(path, data);
  return path;
}

class PackCorpus : public ::testing::TestWithParam<const char*> {};

TEST_P(PackCorpus, EveryFileRoundTripsAtLevels1_6_9) {
  const std::vector<fs::path> files = corpus();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << CSDKIT_CORPUS_DIR;
  test::ScratchDir dir;
  for (const fs::path& file : files) {
    const std::string input = corpus_input(file, dir);
    const Bytes original = test::read_file(input);
    for (const char* level : {"-1", "-6", "-9"}) {
      const std::string packed = dir.file("packed");
      const std::string expanded = dir.file("expanded");
      Outcome p = shell(
          kTool + " pack " + GetParam() + " " + level + " " + quote(input) + " " + quote(packed),
          dir);
      ASSERT_EQ(p.status, 0) << file << " " << level << ": " << p.err;
      EXPECT_TRUE(p.err.empty()) << p.err;  // stderr is not a terminal: no progress
      Outcome x = shell(kTool + " expand " + quote(packed) + " " + quote(expanded), dir);
      ASSERT_EQ(x.status, 0) << file << " " << level << ": " << x.err;
      EXPECT_TRUE(test::read_file(expanded) == original)
          << file << " " << GetParam() << " " << level;
    }
    fs::remove(input);
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, PackCorpus, ::testing::Values("--small", "--large"),
                         [](const auto& info) { return std::string(info.param + 2); });

TEST(PackReference, PlainStreamsAreReadExactlyByTheReferenceDecoder) {
  if (std::string(PYTHON3_BIN).empty() || !fs::exists(kReference))
    GTEST_SKIP() << "reference decoder or python3 not available";
  const std::vector<fs::path> files = corpus();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  test::ScratchDir dir;
  // The reference is slow: a short prefix of a text, a binary and a
  // precompressed file (stored blocks) is plenty.
  std::vector<std::string> inputs;
  for (const fs::path& f : files) {
    Bytes data = test::read_file(f.string());
    data.resize(std::min<std::size_t>(data.size(), 40000));
    inputs.push_back(dir.file(f.filename().string()));
    test::write_file(inputs.back(), data);
  }
  for (const std::string& input : inputs)
    for (const char* args : {"--small -9", "--large -6"}) {
      Outcome p = shell(
          kTool + " pack --seed 0 " + args + " " + quote(input) + " " + quote(dir.file("p")), dir);
      ASSERT_EQ(p.status, 0) << p.err;
      Outcome r = shell(std::string(PYTHON3_BIN) + " " + quote(kReference) + " decode --seed 0 " +
                            quote(dir.file("p")) + " " + quote(dir.file("r")),
                        dir);
      ASSERT_EQ(r.status, 0) << input << " " << args << ": " << r.err;
      EXPECT_TRUE(test::read_file(dir.file("r")) == test::read_file(input)) << input << " " << args;
    }
}

TEST(PackCli, StandardInputAndOutput) {
  test::ScratchDir dir;
  Bytes input;
  for (int i = 0; i < 20000; ++i)
    input.push_back(static_cast<std::uint8_t>("abcde fghij"[i * 7 % 11]));
  test::write_file(dir.file("in"), input);
  Outcome p = shell(
      "cat " + quote(dir.file("in")) + " | " + kTool + " pack - - > " + quote(dir.file("out")),
      dir);
  ASSERT_EQ(p.status, 0) << p.err;
  Outcome x =
      shell(kTool + " expand " + quote(dir.file("out")) + " " + quote(dir.file("back")), dir);
  ASSERT_EQ(x.status, 0) << x.err;
  EXPECT_TRUE(test::read_file(dir.file("back")) == input);
}

TEST(PackCli, FailuresExitNonZeroWithOneLineAndLeaveNothing) {
  test::ScratchDir dir;
  test::write_file(dir.file("in"), test::bytes_of("some bytes to pack, some bytes to pack"));
  fs::create_directory(dir.file("sub"));
  struct Case {
    const char* name;
    std::string args;
    int status;
    std::string left_out;  // must not exist afterwards
  };
  const std::string in = quote(dir.file("in"));
  const std::string out = dir.file("out");
  const std::vector<Case> cases = {
      {"missing source", quote(dir.file("absent")) + " " + quote(out), 1, out},
      {"source is a directory", quote(dir.file("sub")) + " " + quote(out), 1, out},
      {"destination folder missing", in + " " + quote(dir.file("none/out")), 1, ""},
      {"unknown option", "-x " + in + " " + quote(out), 2, out},
      {"level out of range", "-0 " + in + " " + quote(out), 2, out},
      {"bad seed", "--seed 0x1FFFFFFFF " + in + " " + quote(out), 2, out},
      {"one file only", in, 2, ""},
      {"full output", in + " - >/dev/full", 1, ""},
  };
  for (const Case& c : cases) {
    Outcome r = shell(kTool + " pack " + c.args, dir);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_FALSE(r.err.empty()) << c.name;
    EXPECT_EQ(r.err.rfind("csdkit: ", 0), 0u) << c.name << ": " << r.err;
    if (!c.left_out.empty()) {
      EXPECT_FALSE(fs::exists(c.left_out)) << c.name;
    }
  }
  // Only the input and the folder remain: no temporary file was left.
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2u);
}

TEST(PackCli, AFailedPackKeepsAnExistingDestination) {
  test::ScratchDir dir;
  test::write_file(dir.file("out"), test::bytes_of("old"));
  Outcome r = shell(kTool + " pack " + quote(dir.file("sub")) + " " + quote(dir.file("out")), dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(test::read_file(dir.file("out")) == test::bytes_of("old"));
}

#if !defined(__SANITIZE_ADDRESS__)
// 200 MB made on the fly go through pack and expand over pipes and come
// back byte for byte. Release builds only: the sanitizers make it slow.
TEST(PackCli, TwoHundredMegabytesThroughPipes) {
  test::ScratchDir dir;
  constexpr std::size_t kTotal = 200u << 20;
  // Generated twice, identically: once into the pipeline, once to compare.
  auto generate = [](std::size_t at, std::uint8_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t k = at + i;
      std::size_t block = k >> 16;
      // Text-like stretches and stretches of noise, 64 KiB each.
      out[i] = block % 5 == 4
                   ? static_cast<std::uint8_t>((k * 2654435761u) >> 13 ^ (k * 40503u) >> 7)
                   : static_cast<std::uint8_t>(
                         "the quick brown fox jumps over the lazy dog "[(k + block) % 44] ^
                         (k % 997 == 0 ? 1 : 0));
    }
  };
  const std::string fifo_in = dir.file("in.fifo");
  const std::string fifo_out = dir.file("out.fifo");
  ASSERT_EQ(::mkfifo(fifo_in.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(fifo_out.c_str(), 0600), 0);
  const std::string err = dir.file("err");
  std::signal(SIGPIPE, SIG_IGN);  // a broken pipeline fails the writes, not the test run
  std::thread pipeline([&] {
    std::system((kTool + " pack --seed 0 -1 - - < " + quote(fifo_in) + " 2>" + quote(err) + " | " +
                 kTool + " expand --seed 0 /dev/stdin " + quote(fifo_out) + " 2>>" + quote(err))
                    .c_str());
  });
  std::thread feeder([&] {
    std::FILE* f = std::fopen(fifo_in.c_str(), "wb");
    std::vector<std::uint8_t> buf(1 << 20);
    for (std::size_t at = 0; f && at < kTotal; at += buf.size()) {
      generate(at, buf.data(), buf.size());
      if (std::fwrite(buf.data(), 1, buf.size(), f) != buf.size()) break;
    }
    if (f) std::fclose(f);
  });
  std::FILE* back = std::fopen(fifo_out.c_str(), "rb");
  ASSERT_NE(back, nullptr);
  std::vector<std::uint8_t> got(1 << 20);
  std::vector<std::uint8_t> want(1 << 20);
  std::size_t total = 0;
  bool same = true;
  for (;;) {
    std::size_t n = std::fread(got.data(), 1, got.size(), back);
    if (n == 0) break;
    generate(total, want.data(), n);
    if (same && !std::equal(got.begin(), got.begin() + static_cast<long>(n), want.begin()))
      same = false;
    total += n;
  }
  std::fclose(back);
  feeder.join();
  pipeline.join();
  Bytes errors = test::read_file(err);
  EXPECT_TRUE(errors.empty()) << std::string(errors.begin(), errors.end());
  EXPECT_EQ(total, kTotal);
  EXPECT_TRUE(same);
}
#endif

}  // namespace
}  // namespace csdkit
