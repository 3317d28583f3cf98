// How csdkit expand and pack treat the files they are given: a destination
// that is the source (through any link) is refused with nothing changed; an
// existing file is replaced only with -f (cli_cases_test.cpp), and then a
// destination that is a link has its file replaced atomically, the link
// kept; pipes and devices are written in place and never stamped; owner,
// mode and stamps follow the rules of the file layer; a signal or a file
// size limit ends the run with nothing half-written, and a vanished reader
// of standard output ends it quietly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kit/installer_support.h"

namespace csdkit::installer_test {
namespace {

RunResult csdkit(const std::vector<std::string>& args, const fs::path& cwd,
                 const RunOptions& options = {}) {
  return run(CSDKIT_BIN, args, cwd, {}, "", options);
}

TEST(CsdkitFiles, ADestinationThatIsTheSourceIsRefusedAndNothingChanges) {
  struct Case {
    const char* command;
    const char* destination;
  };
  const Case cases[] = {
      {"pack", "a"},   {"pack", "link"},   {"pack", "hard"},
      {"expand", "a"}, {"expand", "link"}, {"expand", "hard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " a " + c.destination);
    TempTree t;
    const std::string content = std::string(c.command) == "pack" ? "plain text" : abc_stream();
    put(t.path() / "a", content);
    fs::create_symlink("a", t.path() / "link");
    fs::create_hard_link(t.path() / "a", t.path() / "hard");
    RunResult r = csdkit({c.command, "a", c.destination}, t.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("csdkit: ") + c.command + ": " + c.destination +
                         ": cannot write: Is the same file as the source\n");
    EXPECT_EQ(get(t.path() / "a"), content);
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"a", "hard", "link"}));
  }
}

// A linked destination: its file is replaced as a whole, the link stays, and
// a failure (a stream that stops short, an empty source) leaves the file as
// it was instead of half-written or emptied.
TEST(CsdkitFiles, ALinkedDestinationHasItsFileReplacedAtomically) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string source;
    bool succeeds;
    std::string result;  // the linked file afterwards
  };
  const std::string abc = abc_stream();
  const Case cases[] = {
      {"expand", {"expand", "-f", "src", "link"}, abc, true, kAbcText},
      {"expand of a stream that stops short",
       {"expand", "-f", "src", "link"},
       abc.substr(0, 9),
       false,
       "old target"},
      {"expand of an empty source", {"expand", "-f", "src", "link"}, "", false, "old target"},
      {"pack", {"pack", "-f", "src", "link"}, "some text", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree t;
    put(t.path() / "src", c.source);
    put(t.path() / "sub/target", "old target");
    fs::create_symlink("sub/target", t.path() / "link");
    RunResult r = csdkit(c.args, t.path());
    EXPECT_EQ(r.status, c.succeeds ? 0 : 1) << r.err;
    EXPECT_TRUE(fs::is_symlink(t.path() / "link"));
    if (!c.result.empty()) {
      EXPECT_EQ(get(t.path() / "sub/target"), c.result);
    }
    if (c.args[0] == "pack" && c.succeeds) {
      ASSERT_EQ(csdkit({"expand", "link", "back"}, t.path()).status, 0);
      EXPECT_EQ(get(t.path() / "back"), c.source);
    }
    EXPECT_EQ(names_in(t.path() / "sub"), std::vector<std::string>{"target"});
  }
}

// Stamps and modes belong to regular files: a device written in place keeps
// its own times (checked on a private null device, not the system's).
TEST(CsdkitFiles, ADeviceIsWrittenInPlaceAndNeverStamped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a device node";
  TempTree t;
  put(t.path() / "src.sai", abc_stream());
  put(t.path() / "plain", "plain text");
  set_mtime(t.path() / "src.sai", 1000000000);
  set_mtime(t.path() / "plain", 1000000000);
  const fs::path null = t.path() / "null";
  ASSERT_EQ(::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  ASSERT_EQ(::chmod(null.c_str(), 0666), 0);
  set_mtime(null, 1500000000);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"expand", "src.sai", "null"},
        std::vector<std::string>{"pack", "plain", "null"}}) {
    SCOPED_TRACE(args[0]);
    RunResult r = csdkit(args, t.path());
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st = status_of(null);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
  }
}

TEST(CsdkitFiles, OwnerModeAndStampsOfTheWrittenFile) {
  TempTree t;
  put(t.path() / "src.sai", abc_stream());
  set_mtime(t.path() / "src.sai", 1000000000);
  put(t.path() / "out", "old");
  ASSERT_EQ(::chmod((t.path() / "out").c_str(), 04750), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((t.path() / "out").c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(csdkit({"expand", "-f", "src.sai", "out"}, t.path()).status, 0);
  struct stat st = status_of(t.path() / "out");
  EXPECT_EQ(st.st_mode & 07777, 0750u);  // the old bits, no setuid
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
  }

  // pack: the packed file keeps the source's times and permission bits.
  put(t.path() / "plain", "plain text");
  ASSERT_EQ(::chmod((t.path() / "plain").c_str(), 02640), 0);
  set_mtime(t.path() / "plain", 1200000000);
  ASSERT_EQ(csdkit({"pack", "plain", "packed"}, t.path()).status, 0);
  st = status_of(t.path() / "packed");
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
}

// Random bytes: packing them makes no file smaller.
std::string random_bytes(std::size_t size) {
  std::string varied(size, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (char& c : varied) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 32);
  }
  return varied;
}

TEST(CsdkitFiles, AFileSizeLimitEndsWithOneLine) {
  TempTree t;
  const std::string varied = random_bytes(300000);
  put(t.path() / "big.sai", packed(varied));
  put(t.path() / "plain", varied);
  put(t.path() / "out", "old");
  RunOptions limited;
  limited.file_size_limit = 100000;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"expand", "-f", "big.sai", "out"}, "csdkit: expand: out: write failed: File too large\n"},
      {{"pack", "-f1", "--small", "plain", "out"},
       "csdkit: pack: out: write failed: File too large\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    RunResult r = csdkit(c.args, t.path(), limited);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(get(t.path() / "out") == "old");
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"big.sai", "out", "plain"}));
  }
}

// A reader of standard output that goes away (a pager quit early) ends
// every command that writes there as it ends `gzip -dc | head`: by SIGPIPE,
// without a line, and with nothing left behind.
TEST(CsdkitFiles, AVanishedReaderEndsTheRunQuietly) {
  TempTree t;
  const std::string varied = random_bytes(300000);
  put(t.path() / "big.sai", packed(varied));
  put(t.path() / "plain", varied);
  RunOptions gone;
  gone.reader_gone = true;
  const std::vector<std::string> cases[] = {
      {"expand", "-c", "big.sai"},       {"expand", "big.sai", "-"}, {"pack", "-c", "plain"},
      {"inspect", "big.sai", "big.sai"}, {"verify", "big.sai"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    RunResult r = csdkit(args, t.path(), gone);
    EXPECT_EQ(r.signal, SIGPIPE) << r.status;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"big.sai", "plain"}));
  }
}

// expand, verify and inspect reading a pipe: the test feeds a megabyte of a
// stream that does not end and sends the signal while the program waits for
// more, a known point in the middle of the file. The destination stays the
// old file, and nothing is left beside it or in the temporary folder.
TEST(CsdkitFiles, AnInterruptedRunLeavesTheOldFileAndNoTemporary) {
  std::string payload(3000000, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 251);
  const std::string stream = endless_stored_stream(payload).substr(0, 1000000);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ::sigaction(SIGPIPE, &ignore, &previous);
  for (const char* command : {"expand", "verify", "inspect"}) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
      SCOPED_TRACE(std::string(command) + " " + strsignal(sig));
      TempTree t;
      put(t.path() / "out", "old");
      fs::create_directory(t.path() / "tmp");
      const fs::path fifo = t.path() / "in.sai";
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      const std::string tmpdir = "TMPDIR=" + (t.path() / "tmp").string();
      pid_t pid = ::fork();
      if (pid == 0) {
        char* const env[] = {const_cast<char*>(tmpdir.c_str()), nullptr};
        int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(null, 1) < 0 || ::chdir(t.path().c_str()) != 0) ::_exit(126);
        if (std::string(command) == "expand")
          ::execle(CSDKIT_BIN, CSDKIT_BIN, command, "-f", "in.sai", "out",
                   static_cast<char*>(nullptr), env);
        else
          ::execle(CSDKIT_BIN, CSDKIT_BIN, command, "in.sai", static_cast<char*>(nullptr), env);
        ::_exit(127);
      }
      int fd = ::open(fifo.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      // Everything written was read but what the pipe holds: the program is
      // in the middle of the file, waiting for more.
      for (std::size_t done = 0; done < stream.size();) {
        ssize_t n = ::write(fd, stream.data() + done, stream.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
      }
      if (std::string(command) == "expand") {
        std::uintmax_t written = 0;
        int ended = 0;
        ASSERT_TRUE(stop_when_written(pid, t.path(), 500000, written, ended)) << ended;
      }
      ::kill(pid, sig);
      ::kill(pid, SIGCONT);
      int status = 0;
      ::waitpid(pid, &status, 0);
      ::close(fd);
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), sig);
      EXPECT_EQ(get(t.path() / "out"), "old");
      EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"in.sai", "out", "tmp"}));
      EXPECT_EQ(names_in(t.path() / "tmp"), std::vector<std::string>{});
    }
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
}  // namespace csdkit::installer_test
