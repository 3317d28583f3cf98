// csdkit on a terminal: the progress line and the refusal to put a packed
// stream on a screen. The program runs with one of its standard streams on
// the slave side of a pseudo-terminal in raw mode (so that every byte that
// arrives is one the program wrote), and the test reads the master side
// until the program is gone.
//
// Progress: for an input of 32 MiB, pack and expand redraw the line at most
// ten times a second (with a margin of a few redraws over the run's length),
// wipe it at the end, print nothing at all with -q, and end with one
// summary line with -v; with standard error not a terminal they print
// nothing. pack's share is of the input packed, not read, and the line
// moves from the first second on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "kit/installer_support.h"
#include "kit/test_support.h"

namespace csdkit {
namespace {

using installer_test::get;
using installer_test::put;

struct OnTerminal {
  int status = -1;
  std::string screen;  // what the program wrote to the terminal
  double seconds = 0;
};

enum class Stream { in, out, err };

// Runs csdkit in `cwd` with `on` connected to a new pseudo-terminal; the
// other two streams go to or come from files ("" is /dev/null).
OnTerminal run_on_terminal(const std::vector<std::string>& args, const std::string& cwd, Stream on,
                           const std::string& in_path = "", const std::string& out_path = "",
                           const std::string& err_path = "") {
  int master = -1;
  int slave = -1;
  termios raw{};
  cfmakeraw(&raw);
  if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) std::abort();
  std::vector<std::string> strings = {CSDKIT_BIN};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(master);
    auto file = [](const std::string& path, int flags) {
      return ::open(path.empty() ? "/dev/null" : path.c_str(), flags, 0644);
    };
    int in = on == Stream::in ? slave : file(in_path, O_RDONLY);
    int out = on == Stream::out ? slave : file(out_path, O_WRONLY | O_CREAT | O_TRUNC);
    int err = on == Stream::err ? slave : file(err_path, O_WRONLY | O_CREAT | O_TRUNC);
    if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) _exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(slave);
  OnTerminal result;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      result.screen.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program has closed its side
    }
  }
  int raw_status = 0;
  ::waitpid(pid, &raw_status, 0);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(master);
  result.status = WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : -1;
  return result;
}

// 32 MiB of numbered lines: packs and expands quickly, yet takes long
// enough for several redraws (about a second to pack at level 2 on an
// idle machine; a shorter period of numbers packed in under the half
// second the line waits before it shows).
void make_large_input(const std::string& path) {
  std::string text;
  text.reserve(32u << 20);
  for (unsigned i = 0; text.size() < (32u << 20); ++i)
    text += "line " + std::to_string(i * 7919u % 1000003u) + " of the progress test input\n";
  text.resize(32u << 20);
  put(path, text);
}

std::size_t redraws(const std::string& screen) {
  return static_cast<std::size_t>(std::count(screen.begin(), screen.end(), '\r'));
}

class Progress : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::ScratchDir;
    make_large_input(dir_->file("large"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string dir() { return dir_->path().string(); }

  // Packs `large` to `large.sai` with stderr on a terminal and checks the
  // progress line's pace and its wiping.
  static OnTerminal pack_on_terminal(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"pack", "-f2"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"large", "large.sai"});
    return run_on_terminal(args, dir(), Stream::err);
  }

  static void expect_paced(const OnTerminal& t, const char* what) {
    // Ten redraws a second, the wipe, and a few of margin.
    const double bound = 10.0 * t.seconds + 4.0;
    EXPECT_LE(static_cast<double>(redraws(t.screen)), bound)
        << what << ": " << redraws(t.screen) << " redraws in " << t.seconds << " s";
    // The line starts after half a second, so a run that ends sooner may
    // show none; one that takes a second has shown some.
    if (t.seconds >= 1.0) {
      EXPECT_GE(redraws(t.screen), 2u) << what << ": " << t.screen;
    }
    // Every redraw is one line of under a hundred bytes.
    EXPECT_LE(t.screen.size(), 100 * redraws(t.screen)) << what;
  }

  static test::ScratchDir* dir_;
};

test::ScratchDir* Progress::dir_ = nullptr;

TEST_F(Progress, PackRedrawsAtMostTenTimesASecondAndWipesTheLine) {
  OnTerminal t = pack_on_terminal({});
  ASSERT_EQ(t.status, 0) << t.screen;
  expect_paced(t, "pack");
  EXPECT_NE(t.screen.find("csdkit: pack: large: "), std::string::npos) << t.screen;
  EXPECT_NE(t.screen.find("%"), std::string::npos) << "the input's size is known";
  EXPECT_NE(t.screen.find("/s"), std::string::npos);
  EXPECT_EQ(t.screen.find('\n'), std::string::npos) << "the line is wiped, not ended";
  EXPECT_EQ(t.screen.back(), '\r');
}

// The shares a progress line showed, in order ("37%" of each redraw).
std::vector<int> shares(const std::string& screen) {
  std::vector<int> out;
  for (std::size_t at = screen.find('%'); at != std::string::npos; at = screen.find('%', at + 1)) {
    std::size_t begin = at;
    while (begin > 0 && screen[begin - 1] >= '0' && screen[begin - 1] <= '9') --begin;
    if (begin < at) out.push_back(std::stoi(screen.substr(begin, at - begin)));
  }
  return out;
}

// At -9 pack reads the whole input ahead and compares several attempts; the
// share shown is of the input packed (their mean), so it starts low and
// never goes down, and the line is redrawn all along, from the first
// second, including while the work has nothing new to report.
TEST_F(Progress, PackShowsTheSharePackedFromTheFirstSecond) {
  const std::string large = get(dir_->path() / "large");
  put(dir_->path() / "eight", large.substr(0, 8u << 20));
  OnTerminal t = run_on_terminal({"pack", "-f9", "eight", "eight.sai"}, dir(), Stream::err);
  ASSERT_EQ(t.status, 0) << t.screen;
  const std::vector<int> shown = shares(t.screen);
  // The line starts after half a second: a run of a second has shown it.
  if (t.seconds >= 1.0) {
    ASSERT_FALSE(shown.empty()) << t.screen;
  }
  if (!shown.empty()) {
    EXPECT_LT(shown.front(), 100) << t.screen;
  }
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << t.screen;
  // Ten redraws a second from half a second on; at least half as many
  // counted past the first second.
  EXPECT_GE(static_cast<double>(redraws(t.screen)), 5.0 * (t.seconds - 1.0))
      << redraws(t.screen) << " redraws in " << t.seconds << " s";
}

TEST_F(Progress, ExpandAndVerifyShowItToo) {
  ASSERT_EQ(pack_on_terminal({"-q"}).status, 0);
  OnTerminal expand =
      run_on_terminal({"expand", "-f", "large.sai", "large.out"}, dir(), Stream::err);
  ASSERT_EQ(expand.status, 0) << expand.screen;
  expect_paced(expand, "expand");
  EXPECT_EQ(get(dir_->path() / "large.out"), get(dir_->path() / "large"));
  OnTerminal verify =
      run_on_terminal({"verify", "--against", "large", "large.sai"}, dir(), Stream::err);
  ASSERT_EQ(verify.status, 0) << verify.screen;
  expect_paced(verify, "verify");
}

TEST_F(Progress, QuietShowsNothingAndVerboseEndsWithASummary) {
  OnTerminal quiet = pack_on_terminal({"-q"});
  ASSERT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.screen, "");
  OnTerminal verbose = pack_on_terminal({"-v"});
  ASSERT_EQ(verbose.status, 0);
  const std::size_t last = verbose.screen.rfind('\r');
  ASSERT_NE(last, std::string::npos);
  const std::string summary = verbose.screen.substr(last + 1);
  EXPECT_EQ(summary.rfind("csdkit: pack: large: 32.0 MiB -> ", 0), 0u) << summary;
  EXPECT_NE(summary.find("(ratio 0."), std::string::npos) << summary;
  EXPECT_EQ(summary.back(), '\n');
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 1);
}

TEST_F(Progress, NothingWhenStandardErrorIsNotATerminal) {
  test::ScratchDir scratch;
  const std::string err = scratch.file("err");
  // Standard output is the terminal here; the expansion goes to a file.
  OnTerminal t =
      run_on_terminal({"pack", "-f1", "large", "large.sai"}, dir(), Stream::out, "", "", err);
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.screen, "");
  EXPECT_EQ(get(err), "");
  t = run_on_terminal({"expand", "-f", "large.sai", "large.out"}, dir(), Stream::out, "", "", err);
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(get(err), "");
}

TEST(Terminal, PackedStreamsAreNotWrittenToOrReadFromOneWithoutForce) {
  test::ScratchDir dir;
  put(dir.path() / "text", "some text to pack\n");
  OnTerminal refused = run_on_terminal({"pack", "-c", "text"}, dir.path().string(), Stream::out, "",
                                       "", dir.file("err"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.screen, "") << "nothing binary reaches the screen";
  EXPECT_EQ(get(dir.path() / "err"),
            "csdkit: pack: standard output: is a terminal; a packed stream is not written to one "
            "(-f writes it all the same)\n");

  OnTerminal forced =
      run_on_terminal({"pack", "-cf", "--seed", "0", "text"}, dir.path().string(), Stream::out);
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(forced.screen.rfind("SAIS60", 0), 0u);

  // Expanding to the terminal is fine: the bytes are the user's own.
  put(dir.path() / "text.sai", "");
  ASSERT_EQ(installer_test::run(CSDKIT_BIN, {"pack", "-f", "text", "text.sai"}, dir.path(), {}, "")
                .status,
            0);
  OnTerminal shown =
      run_on_terminal({"expand", "-c", "text.sai"}, dir.path().string(), Stream::out);
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.screen, "some text to pack\n");

  // A stream is not read from a terminal: the command ends at once.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"expand", "-", "out"}, {"inspect", "-"}, {"verify", "-"}}) {
    OnTerminal t = run_on_terminal(args, dir.path().string(), Stream::in, "", "", dir.file("err"));
    EXPECT_EQ(t.status, 1) << args[0];
    EXPECT_EQ(get(dir.path() / "err"),
              "csdkit: " + args[0] +
                  ": standard input: is a terminal; a packed stream is not read from one (-f "
                  "reads it all the same)\n");
  }
}

}  // namespace
}  // namespace csdkit
