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
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kit/process.h"
#include "kit/test_support.h"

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

using test::Finished;
using test::run_command;
using test::run_pipeline;

// The corpus: $CSDKIT_CORPUS when set, else ../shared/corpus beside the
// source tree.
fs::path corpus_dir() {
  const char* env = std::getenv("CSDKIT_CORPUS");
  return env && *env ? fs::path(env) : fs::path(CSDKIT_CORPUS_DIR);
}

std::vector<fs::path> corpus() {
  std::vector<fs::path> files;
  const fs::path dir = corpus_dir();
  if (fs::is_directory(dir))
    for (const auto& f : fs::directory_iterator(dir))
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
  if (files.empty()) GTEST_SKIP() << "no corpus at " << corpus_dir();
  test::ScratchDir dir;
  for (const fs::path& file : files) {
    const std::string input = corpus_input(file, dir);
    const Bytes original = test::read_file(input);
    for (const char* level : {"-1", "-6", "-9"}) {
      const std::string packed = dir.file("packed");
      const std::string expanded = dir.file("expanded");
      Finished p = run_command({kTool, "pack", "-f", GetParam(), level, input, packed});
      ASSERT_EQ(p.last(), 0) << file << " " << level << ": " << p.err;
      EXPECT_TRUE(p.err.empty()) << p.err;  // stderr is not a terminal: no progress
      Finished x = run_command({kTool, "expand", "-f", packed, expanded});
      ASSERT_EQ(x.last(), 0) << file << " " << level << ": " << x.err;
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
    for (const char* set : {"--small", "--large"}) {
      const char* level = set[2] == 's' ? "-9" : "-6";
      Finished p =
          run_command({kTool, "pack", "-f", "--seed", "0", set, level, input, dir.file("p")});
      ASSERT_EQ(p.last(), 0) << p.err;
      Finished r = run_command(
          {PYTHON3_BIN, kReference, "decode", "--seed", "0", dir.file("p"), dir.file("r")});
      ASSERT_EQ(r.last(), 0) << input << " " << set << ": " << r.err;
      EXPECT_TRUE(test::read_file(dir.file("r")) == test::read_file(input)) << input << " " << set;
    }
}

TEST(PackCli, StandardInputAndOutput) {
  test::ScratchDir dir;
  Bytes input;
  for (int i = 0; i < 20000; ++i)
    input.push_back(static_cast<std::uint8_t>("abcde fghij"[i * 7 % 11]));
  test::write_file(dir.file("in"), input);
  Finished p = run_pipeline({{"cat"}, {kTool, "pack", "-", "-"}}, dir.file("in"), dir.file("out"));
  ASSERT_EQ(p.last(), 0) << p.err;
  Finished x = run_command({kTool, "expand", dir.file("out"), dir.file("back")});
  ASSERT_EQ(x.last(), 0) << x.err;
  EXPECT_TRUE(test::read_file(dir.file("back")) == input);
}

TEST(PackCli, FailuresExitNonZeroWithOneLineAndLeaveNothing) {
  test::ScratchDir dir;
  test::write_file(dir.file("in"), test::bytes_of("some bytes to pack, some bytes to pack"));
  fs::create_directory(dir.file("sub"));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string left_out;  // must not exist afterwards
    std::string stdout_path = "";
  };
  const std::string in = dir.file("in");
  const std::string out = dir.file("out");
  const std::vector<Case> cases = {
      {"missing source", {dir.file("absent"), out}, 1, out},
      {"source is a directory", {dir.file("sub"), out}, 1, out},
      {"destination folder missing", {in, dir.file("none/out")}, 1, ""},
      {"unknown option", {"-x", in, out}, 2, out},
      {"level out of range", {"-0", in, out}, 2, out},
      {"bad seed", {"--seed", "0x1FFFFFFFF", in, out}, 2, out},
      {"one file only", {in}, 2, ""},
      {"full output", {in, "-"}, 1, "", "/dev/full"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kTool, "pack"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Finished r = run_command(argv, "", c.stdout_path);
    EXPECT_EQ(r.last(), c.status) << c.name;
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
  Finished r = run_command({kTool, "pack", dir.file("sub"), dir.file("out")});
  EXPECT_EQ(r.last(), 1);
  EXPECT_TRUE(test::read_file(dir.file("out")) == test::bytes_of("old"));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A thread that cannot start (its stack, as large as a huge stack limit
// makes it, does not fit the address space left) ends pack with one line
// that says so, never "internal error"; a pack that does without the
// thread is as good. prlimit sets the limits without a shell.
TEST(PackCli, AThreadThatCannotStartIsReportedClearly) {
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
  test::ScratchDir dir;
  Bytes input;
  for (int i = 0; i < 1000000; ++i)
    input.push_back(static_cast<std::uint8_t>("packed on one thread or two "[i * 7 % 28]));
  test::write_file(dir.file("in"), input);
  Finished p = run_command({"/usr/bin/prlimit", "--stack=4000000000", "--as=300000000", kTool,
                            "pack", dir.file("in"), dir.file("out")});
  if (p.last() == 0) {
    Finished x = run_command({kTool, "expand", dir.file("out"), dir.file("back")});
    ASSERT_EQ(x.last(), 0) << x.err;
    EXPECT_TRUE(test::read_file(dir.file("back")) == input);
  } else {
    EXPECT_EQ(p.last(), 1);
    EXPECT_EQ(p.err, "csdkit: pack: cannot start a thread: Resource temporarily unavailable\n");
    EXPECT_FALSE(fs::exists(dir.file("out")));
  }
}
#endif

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
  std::signal(SIGPIPE, SIG_IGN);  // a broken pipeline fails the writes, not the test run
  Finished finished;
  std::thread pipeline([&] {
    finished = run_pipeline({{kTool, "pack", "--seed", "0", "-1", "-", "-"},
                             {kTool, "expand", "--seed", "0", "/dev/stdin", fifo_out}},
                            fifo_in);
  });
  std::thread feeder([&] {
    // Close-on-exec ("e"): a command forked meanwhile must not keep the
    // pipe's write end open, or pack never sees the input end.
    std::FILE* f = std::fopen(fifo_in.c_str(), "wbe");
    std::vector<std::uint8_t> buf(1 << 20);
    for (std::size_t at = 0; f && at < kTotal; at += buf.size()) {
      generate(at, buf.data(), buf.size());
      if (std::fwrite(buf.data(), 1, buf.size(), f) != buf.size()) break;
    }
    if (f) std::fclose(f);
  });
  std::FILE* back = std::fopen(fifo_out.c_str(), "rbe");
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
  EXPECT_EQ(finished.status, (std::vector<int>{0, 0}));
  EXPECT_TRUE(finished.err.empty()) << finished.err;
  EXPECT_EQ(total, kTotal);
  EXPECT_TRUE(same);
}
#endif

}  // namespace
}  // namespace csdkit
