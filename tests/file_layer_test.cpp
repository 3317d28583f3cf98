// The file layer: lookups beneath a root that follow no link and never
// leave it, sources that must be regular files, and replacements whose
// owner, mode and stamps follow the old file, made through descriptors so
// that a folder owner racing the replacement can change nothing else, and
// removed again when a signal ends the process.
//
// Some cases need root (files owned by another user, device nodes, a helper
// that drops to an unprivileged user); they are skipped with the reason
// otherwise.
#include "platform/file_layer.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "kit/installer_support.h"
#include "platform/process_guard.h"

namespace csdkit::platform {
namespace {

namespace fs = std::filesystem;
using installer_test::get;
using installer_test::names_in;
using installer_test::put;
using installer_test::status_of;
using installer_test::TempTree;

constexpr uid_t kNobody = 65534;

Fd folder(const fs::path& path) {
  Fd fd;
  EXPECT_EQ(open_folder(path, fd), 0) << path;
  return fd;
}

// Replaces `path` with `content` through the layer; 0 or the error.
int replace(const fs::path& path, const std::string& content, bool unnamed = true,
            std::function<void(Replacement&)> before_commit = {}) {
  Place place;
  if (int e = place_of(path, false, place); e != 0) return e;
  Replacement r;
  if (int e = r.begin(place, unnamed); e != 0) return e;
  if (int e = r.write(content.data(), content.size()); e != 0) return e;
  if (before_commit) before_commit(r);
  return r.commit();
}

TEST(FileLayerLookup, FollowsNoLinkAndNeverLeavesTheRoot) {
  TempTree t;
  put(t.path() / "root/BIN/A.DLL", "a");
  put(t.path() / "outside/A.DLL", "outside");
  fs::create_symlink(t.path() / "outside", t.path() / "root/LINKED");
  fs::create_symlink("BIN", t.path() / "root/SAME");  // a link, even to a folder inside
  fs::create_symlink(t.path() / "outside/A.DLL", t.path() / "root/BIN/LINK.DLL");
  struct Case {
    std::string relative;
    int expected;
  };
  const Case cases[] = {
      {"BIN/A.DLL", 0},
      {"./BIN//A.DLL", 0},
      {"LINKED/A.DLL", FILE_PASSES_LINK},
      {"SAME/A.DLL", FILE_PASSES_LINK},
      {"BIN/LINK.DLL", FILE_PASSES_LINK},
      {"../outside/A.DLL", FILE_OUTSIDE_ROOT},
      {"BIN/../../outside/A.DLL", FILE_OUTSIDE_ROOT},
      {t.path().string() + "/outside/A.DLL", FILE_OUTSIDE_ROOT},
      {"BIN/MISSING.DLL", ENOENT},
      {"BIN/A.DLL/X", ENOTDIR},
  };
  Fd root = folder(t.path() / "root");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    Fd fd;
    EXPECT_EQ(open_beneath(root.get(), c.relative, O_RDONLY, fd), c.expected);
    if (c.relative[0] == '/') continue;  // the fallback treats it as relative
    // The component walk used without openat2 agrees.
    Fd walked;
    EXPECT_EQ(open_beneath_by_components(root.get(), c.relative, O_RDONLY, walked), c.expected);
  }
  Place place;
  EXPECT_EQ(place_beneath(root.get(), "LINKED/NEW.DLL", place), FILE_PASSES_LINK);
  EXPECT_EQ(place_beneath(root.get(), "BIN/..", place), FILE_OUTSIDE_ROOT);
  EXPECT_EQ(place_beneath(root.get(), "BIN/", place), EISDIR);
  ASSERT_EQ(place_beneath(root.get(), "BIN/NEW.DLL", place), 0);
  EXPECT_EQ(place.name, "NEW.DLL");
}

// Only a regular file reached through no link is a source; a pipe must not
// hang the open and a device is not even opened.
TEST(FileLayerSource, OnlyARegularFileIsASource) {
  TempTree t;
  put(t.path() / "file", "data");
  put(t.path() / "secret", "secret");
  ASSERT_EQ(::mkfifo((t.path() / "fifo").c_str(), 0600), 0);
  fs::create_directory(t.path() / "folder");
  fs::create_symlink(t.path() / "secret", t.path() / "link");
  fs::create_symlink(t.path() / "missing", t.path() / "dangling");
  fs::create_symlink("/dev/zero", t.path() / "zero");
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::mknod((t.path() / "device").c_str(), S_IFCHR | 0600, makedev(1, 5)), 0);
  }
  struct Case {
    const char* name;
    int expected;
  };
  std::vector<Case> cases = {
      {"file", 0},
      {"fifo", FILE_NOT_REGULAR},
      {"folder", EISDIR},
      {"link", FILE_PASSES_LINK},
      {"dangling", FILE_PASSES_LINK},
      {"zero", FILE_PASSES_LINK},
      {"missing", ENOENT},
  };
  if (root) cases.push_back({"device", FILE_NOT_REGULAR});
  Fd dir = folder(t.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fd fd;
    struct stat st {};
    EXPECT_EQ(open_source_at(dir.get(), c.name, fd, st), c.expected);
    EXPECT_EQ(static_cast<bool>(fd), c.expected == 0);
    Fd by_path;
    EXPECT_EQ(open_source_path((t.path() / c.name).string(), by_path, st), c.expected);
  }
  if (!root) GTEST_SKIP() << "a device node can only be made as root";
}

TEST(FileLayerReplacement, TakesPermissionBitsWithoutSpecialOnesAndTheOldOwner) {
  const bool root = ::geteuid() == 0;
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary" : "named temporary");
    TempTree t;
    const fs::path old = t.path() / "prog";
    put(old, "old");
    if (root) {
      ASSERT_EQ(::chown(old.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(old.c_str(), 07755), 0);
    struct timespec times[2] = {{1000000000, 5}, {1100000000, 7}};
    ASSERT_EQ(
        replace(old, "new", unnamed, [&](Replacement& r) { r.set_times(times[0], times[1]); }), 0);
    struct stat st = status_of(old);  // before reading it changes the access time
    EXPECT_EQ(get(old), "new");
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 7);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    if (root) {
      EXPECT_EQ(st.st_uid, kNobody);
      EXPECT_EQ(st.st_gid, kNobody);
    }
    // A new file: the usual mode for a created file, the creator's owner.
    const mode_t mask = ::umask(022);
    ASSERT_EQ(replace(t.path() / "new", "n", unnamed), 0);
    ::umask(mask);
    EXPECT_EQ(status_of(t.path() / "new").st_mode & 07777, 0644u);
    EXPECT_EQ(status_of(t.path() / "new").st_uid, ::geteuid());
    // set_mode (pack) drops special bits too.
    ASSERT_EQ(replace(t.path() / "new", "m", unnamed, [](Replacement& r) { r.set_mode(06750); }),
              0);
    EXPECT_EQ(status_of(t.path() / "new").st_mode & 07777, 0750u);
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"new", "prog"}));
  }
  if (!root) GTEST_SKIP() << "the owner part needs root";
}

TEST(FileLayerReplacement, ADiscardedOrFailedReplacementLeavesTheOldFileAndNoTemporary) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary" : "named temporary");
    TempTree t;
    put(t.path() / "f", "old");
    {
      Place place;
      ASSERT_EQ(place_of(t.path() / "f", false, place), 0);
      Replacement r;
      ASSERT_EQ(r.begin(place, unnamed), 0);
      EXPECT_EQ(r.named(), !unnamed);
      ASSERT_EQ(r.write("partial", 7), 0);
    }  // destroyed without commit
    EXPECT_EQ(get(t.path() / "f"), "old");
    EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"f"});
    fs::create_directory(t.path() / "d");
    EXPECT_EQ(replace(t.path() / "d", "x", unnamed), EISDIR);
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"d", "f"}));
  }
}

// Under a file size limit the write fails with EFBIG instead of the signal
// ending the process (the guard ignores SIGXFSZ).
TEST(FileLayerReplacement, AWritePastTheSizeLimitFailsWithEfbig) {
  TempTree t;
  pid_t child = ::fork();
  if (child == 0) {
    ProcessGuard guard("test");
    struct rlimit limit = {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Place place;
    Replacement r;
    if (place_of(t.path() / "f", false, place) != 0 || r.begin(place) != 0) ::_exit(2);
    std::string big(10000, 'x');
    ::_exit(r.write(big.data(), big.size()) == EFBIG ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{});
}

// A named temporary is removed by SIGINT, SIGTERM and SIGHUP, and the
// process still ends by that signal. SIGKILL leaves it, and the next
// replacement in the folder removes it because its process is gone. A child
// process holds a named temporary and then waits on a pipe: the known point.
TEST(FileLayerReplacement, ASignalRemovesTheNamedTemporaryAndAKilledOnesIsSweptLater) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    TempTree t;
    put(t.path() / "f", "old");
    const fs::path fifo = t.path() / "hold";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(t.path() / "files");
    put(t.path() / "files/f", "old");
    pid_t child = ::fork();
    if (child == 0) {
      ProcessGuard guard("test");
      Place place;
      Replacement r;
      if (place_of(t.path() / "files/f", false, place) != 0 || r.begin(place, false) != 0 ||
          r.write("partial", 7) != 0)
        ::_exit(2);
      int hold = ::open(fifo.c_str(), O_RDONLY);
      char c;
      ::read(hold, &c, 1);
      ::_exit(3);
    }
    int hold = ::open(fifo.c_str(), O_WRONLY);  // returns once the temporary exists
    ASSERT_GE(hold, 0);
    ASSERT_EQ(names_in(t.path() / "files").size(), 2u) << "the child holds no named temporary";
    ::kill(child, sig);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(hold);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(get(t.path() / "files/f"), "old");
    if (sig == SIGKILL) {
      EXPECT_EQ(names_in(t.path() / "files").size(), 2u);
      put(t.path() / "files/.csdkit-1-2.tmp.keep", "not ours");
      ASSERT_EQ(replace(t.path() / "files/g", "g"), 0);
      EXPECT_EQ(names_in(t.path() / "files"),
                (std::vector<std::string>{".csdkit-1-2.tmp.keep", "f", "g"}));
    } else {
      EXPECT_EQ(names_in(t.path() / "files"), std::vector<std::string>{"f"});
    }
  }
}

TEST(FileLayerReplacement, OnlyDeadProcessesTemporariesAreSwept) {
  TempTree t;
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = ".csdkit-" + std::to_string(gone) + "-1.tmp";
  const std::string alive = ".csdkit-" + std::to_string(::getppid()) + "-1.tmp";
  for (const std::string& name : {dead, alive, std::string(".csdkit-x-1.tmp"),
                                  std::string(".csdkit-12-.tmp"), std::string("csdkit-9-1.tmp")})
    put(t.path() / name, "t");
  Fd dir = folder(t.path());
  EXPECT_EQ(remove_stale_temporaries(dir.get()), 1);
  EXPECT_FALSE(fs::exists(t.path() / dead));
  EXPECT_TRUE(fs::exists(t.path() / alive));
  EXPECT_EQ(names_in(t.path()).size(), 4u);
}

// The folder belongs to an unprivileged user who swaps every temporary name
// that appears for a link to a root-owned 0600 file elsewhere, as fast as it
// can, while root replaces a setuid program of that user again and again.
// Through descriptors nothing reaches the linked file, and no setuid file is
// ever made.
TEST(FileLayerReplacement, AFolderOwnerRacingTheTemporaryChangesNothingElse) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act for another user";
  TempTree t;
  ::chmod(t.path().c_str(), 0755);
  const fs::path dir = t.path() / "image";
  const fs::path victim = t.path() / "secret";
  fs::create_directory(dir);
  ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
  put(victim, "secret");
  ::chmod(victim.c_str(), 0600);
  const fs::path prog = dir / "prog";
  put(prog, "old");
  ::chown(prog.c_str(), kNobody, kNobody);
  ::chmod(prog.c_str(), 04755);

  for (bool unnamed : {false, true}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary" : "named temporary");
    int swaps[2];
    ASSERT_EQ(::pipe2(swaps, O_NONBLOCK), 0);
    pid_t racer = ::fork();
    if (racer == 0) {
      ::close(swaps[0]);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
          ::setresuid(kNobody, kNobody, kNobody) != 0)
        ::_exit(1);
      const std::string link = (dir / "x").string();
      for (;;) {
        for (const auto& e : fs::directory_iterator(dir)) {
          long pid;
          if (!is_temporary_name(e.path().filename().c_str(), pid)) continue;
          ::unlink(link.c_str());
          if (::symlink(victim.c_str(), link.c_str()) == 0 &&
              ::rename(link.c_str(), e.path().c_str()) == 0)
            ::write(swaps[1], "s", 1);
        }
      }
    }
    ::close(swaps[1]);
    const std::string content(1 << 20, 'n');
    for (int i = 0; i < 60; ++i) {
      // The replacement may fail or put the racer's link in place: both are
      // within what the folder's owner could do anyway.
      replace(prog, content, unnamed);
      struct stat st = status_of(victim);
      ASSERT_EQ(st.st_mode & 07777, 0600u) << "round " << i;
      ASSERT_EQ(st.st_uid, 0u);
      ASSERT_EQ(get(victim), "secret");
      struct stat p = status_of(prog);
      ASSERT_EQ(p.st_mode & 07000, 0u) << "a setuid file was made";
      // Start each round from the setuid program of the unprivileged user.
      ::unlink(prog.c_str());
      put(prog, "old");
      ::chown(prog.c_str(), kNobody, kNobody);
      ::chmod(prog.c_str(), 04755);
    }
    ::kill(racer, SIGKILL);
    ::waitpid(racer, nullptr, 0);
    char buffer[4096];
    long seen = 0;
    for (ssize_t n; (n = ::read(swaps[0], buffer, sizeof buffer)) > 0;) seen += n;
    ::close(swaps[0]);
    if (!unnamed) {
      EXPECT_GT(seen, 0) << "the racer never caught a temporary";
    }
  }
}

TEST(FileLayerOutput, RefusesTheSourceFollowsLinksAndWritesDevicesInPlace) {
  TempTree t;
  put(t.path() / "a", "source");
  fs::create_symlink("a", t.path() / "to_a");
  fs::create_hard_link(t.path() / "a", t.path() / "hard_a");
  put(t.path() / "target", "old target");
  fs::create_symlink("target", t.path() / "to_target");
  struct stat source = status_of(t.path() / "a");
  for (const char* same : {"a", "to_a", "hard_a"}) {
    SCOPED_TRACE(same);
    OutputFile out;
    EXPECT_EQ(out.open((t.path() / same).string(), &source), FILE_SAME_FILE);
  }
  OutputFile out;
  ASSERT_EQ(out.open((t.path() / "to_target").string(), &source), 0);
  EXPECT_TRUE(out.replacing());
  ASSERT_EQ(out.write("new", 3), 0);
  ASSERT_EQ(out.commit(), 0);
  EXPECT_TRUE(fs::is_symlink(t.path() / "to_target"));
  EXPECT_EQ(get(t.path() / "target"), "new");
  EXPECT_EQ(get(t.path() / "a"), "source");

  OutputFile null;
  ASSERT_EQ(null.open("/dev/null", &source), 0);
  EXPECT_FALSE(null.replacing());
  EXPECT_EQ(null.write("x", 1), 0);
  EXPECT_EQ(null.commit(), 0);
}

}  // namespace
}  // namespace csdkit::platform
