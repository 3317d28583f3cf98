// csdkit apply, rollback and status: a CSD applied all or nothing.
//
// Each test builds a CSD beside an image (installer_support's Scenario, with
// its recording QUILBEX on PATH) and compares the image's files before and
// after with a tree walk: bytes, mode, owner, last-write and last-access
// times. A failure at any stage must leave every file as it was and no
// temporary; a process killed at any checkpoint (a child that _exit()s
// there) must leave an image that the next command recovers to wholly old or
// wholly new.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "csdkit/apply.h"
#include "installer/level_file_writer.h"
#include "installer/manifest.h"
#include "kit/fault_injection.h"
#include "kit/installer_support.h"

namespace csdkit::installer_test {
namespace {

using csd::ApplyOptions;
using csd::Failure;
using csd::Recovery;

// What describes one file of a tree.
struct FileState {
  std::string bytes;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t atime_ns = 0;
  bool operator==(const FileState&) const = default;
};
using TreeState = std::map<std::string, FileState>;

std::string read_quietly(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
  if (fd < 0) fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  std::string bytes;
  char buffer[65536];
  for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  if (fd >= 0) ::close(fd);
  return bytes;
}

TreeState walk(const fs::path& root) {
  TreeState tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st = status_of(e.path());
    std::string key = fs::relative(e.path(), root).string();
    FileState f;
    f.mode = st.st_mode;
    f.uid = st.st_uid;
    f.gid = st.st_gid;
    if (S_ISREG(st.st_mode)) {
      f.bytes = read_quietly(e.path());
      f.mtime_ns = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
      f.atime_ns = st.st_atim.tv_sec * 1000000000LL + st.st_atim.tv_nsec;
    }
    tree[key] = f;
  }
  return tree;
}

void expect_same_tree(const TreeState& before, const TreeState& after) {
  EXPECT_EQ(before.size(), after.size());
  for (const auto& [name, state] : before) {
    auto found = after.find(name);
    if (found == after.end()) {
      ADD_FAILURE() << name << " is gone";
      continue;
    }
    EXPECT_TRUE(state == found->second) << name << " differs";
  }
  for (const auto& [name, state] : after)
    if (before.count(name) == 0) ADD_FAILURE() << name << " is new";
}

// Everything of the run beside the image: the journal, numbered backups.
bool journal_there(const Scenario& s) {
  return fs::exists(s.root() / "image.csd-journal");
}
std::size_t backups(const Scenario& s) {
  const fs::path chain = s.root() / "image.csd-backup";
  std::size_t n = 0;
  if (fs::exists(chain))
    for (const auto& e : fs::directory_iterator(chain)) n += e.is_directory() ? 1 : 0;
  return n;
}

void level_file(const fs::path& path, const std::string& level) {
  fs::create_directories(path.parent_path());
  installer::LevelFileFields fields;
  fields.level = level;
  ASSERT_EQ(installer::write_level_file(path.c_str(), fields), 0);
}

// Sets PATH and STANDIN_LOG for the scenario's stand-ins while it lives.
class StandIns {
 public:
  explicit StandIns(const Scenario& s) {
    const char* path = std::getenv("PATH");
    saved_ = path != nullptr ? path : "";
    ::setenv("PATH", (s.bin.string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("STANDIN_LOG", s.log.c_str(), 1);
  }
  ~StandIns() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// A CSD of four entries: two replaced, one created, the level file.
struct Fixture {
  Scenario s{"LCP005", "LCP003"};
  StandIns standins{s};
  Fixture() {
    s.compressed("QORCPP\\BIN\\ONE.DLL", packed("one, new\n"), "one, old\n");
    s.compressed("QORCPP\\BIN\\TWO.DLL", packed(std::string(70000, 't') + "two, new\n"),
                 "two, old\n");
    put(s.in_csd("QORCPP\\BIN\\NEW.DLL"), packed("a file the CSD creates\n"));
    s.list(
        "QORCPP\\BIN\\ONE.DLL\r\nQORCPP\\TRIVANOS\\TRIVANOS.CT4\r\nQORCPP\\BIN\\TWO.DLL\r\n"
        "QORCPP\\BIN\\NEW.DLL\r\n");
    // Stamps well in the past, so a changed time shows.
    for (const char* f : {"QORCPP/BIN/ONE.DLL", "QORCPP/BIN/TWO.DLL", "KELDO.PKG"})
      set_mtime(s.image / f, 1000000000);
  }
  csd::ApplyReport apply(std::function<void(ApplyOptions::Checkpoint, std::size_t)> at = {}) {
    ApplyOptions o;
    o.csd_dir = s.csd.string();
    o.image_dir = s.image.string();
    o.checkpoint = std::move(at);
    return csd::apply(o);
  }
  // The image as the CSD leaves it: bytes only.
  void expect_new() const {
    EXPECT_EQ(get(s.image / "QORCPP/BIN/ONE.DLL"), "one, new\n");
    EXPECT_EQ(get(s.image / "QORCPP/BIN/TWO.DLL"), std::string(70000, 't') + "two, new\n");
    EXPECT_EQ(get(s.image / "QORCPP/BIN/NEW.DLL"), "a file the CSD creates\n");
    EXPECT_EQ(get(s.image / "QORCPP/TRIVANOS/TRIVANOS.CT4"),
              get(s.csd / "QORCPP/TRIVANOS/TRIVANOS.CT4"));
    EXPECT_EQ(get(s.image / "KELDO.PKG"), "old package\nfull package\n");
  }
};

csd::StatusReport status_of_image(const Scenario& s) {
  csd::StatusOptions o;
  o.image_dir = s.image.string() + "/";
  return csd::status(o);
}

TEST(Apply, AppliesEveryEntryWithABackupAndLeavesNothingOfItsOwn) {
  Fixture f;
  const TreeState before = walk(f.s.image);
  const csd::ApplyReport r = f.apply();
  ASSERT_TRUE(r.ok()) << r.error;
  f.expect_new();
  EXPECT_EQ(r.old_level, "LCP003");
  EXPECT_EQ(r.new_level, "LCP005");
  EXPECT_EQ(r.replaced, 3u);  // two files and the level file
  EXPECT_EQ(r.created, 1u);
  EXPECT_TRUE(r.package_updated);
  // QUILBEX ran in the CSD's folder on a copy outside the image.
  const std::string log = f.s.standin_log();
  EXPECT_NE(log.find("QUILBEX <" + (f.s.root() / "image.csd-backup/1/work/KELDO.PKG").string() +
                     "> <FULL.PKG>"),
            std::string::npos)
      << log;
  // The new files carry the CSD files' stamps, as csdinstall gives them.
  EXPECT_EQ(mtime_of(f.s.image / "QORCPP/BIN/ONE.DLL"), mtime_of(f.s.in_csd("QORCPP\\BIN\\ONE.DLL")));
  // Nothing of apply's own inside the image; the journal is gone.
  EXPECT_TRUE(leftover_temporaries(f.s.image).empty());
  const TreeState after = walk(f.s.image);
  EXPECT_EQ(after.size(), before.size() + 1);  // NEW.DLL
  EXPECT_FALSE(journal_there(f.s));
  EXPECT_EQ(backups(f.s), 1u);
  const fs::path backup = f.s.root() / "image.csd-backup";
  EXPECT_EQ(status_of(backup).st_mode & 0777, 0700u);
  EXPECT_EQ(status_of(backup / "1").st_mode & 0777, 0700u);
}

// Every stage's failure: the image keeps every file exactly, no temporary
// stays, and nothing of the run is left beside it.
TEST(Apply, AFailureAtAnyStageLeavesTheImageExactlyAsItWas) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> arrange;  // makes the run fail
    std::function<void()> undo;             // after the run
  };
  std::unique_ptr<test::FaultyFiles> faults;
  fs::path immutable;
  const Case cases[] = {
      {"a bad stream in the last entry",
       [](Fixture& f) { put(f.s.in_csd("QORCPP\\BIN\\NEW.DLL"), bad_stream()); },
       {}},
      {"a manifest mismatch",
       [](Fixture& f) {
         installer::Manifest m;
         for (const char* e : {"QORCPP\\BIN\\ONE.DLL", "QORCPP\\TRIVANOS\\TRIVANOS.CT4",
                               "QORCPP\\BIN\\TWO.DLL", "QORCPP\\BIN\\NEW.DLL"}) {
           installer::ManifestFile file;
           file.entry = e;
           file.size = 9;  // matches no file
           m.files.push_back(file);
         }
         put(f.s.csd / "service.sha", installer::format_manifest(m));
       },
       {}},
      {"a full disk while staging",
       [&](Fixture&) {
         faults = std::make_unique<test::FaultyFiles>();
         (*faults)->fail_write_at = 2;
       },
       [&] { faults.reset(); }},
      {"a folder it may not write",
       [&](Fixture& f) {
         immutable = f.s.image / "QORCPP/BIN";
         if (::geteuid() == 0) {
           int fd = ::open(immutable.c_str(), O_RDONLY | O_DIRECTORY);
           int flags = 0;
           ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
           flags |= FS_IMMUTABLE_FL;
           ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
           ::close(fd);
         } else {
           fs::permissions(immutable, fs::perms::owner_read | fs::perms::owner_exec);
         }
       },
       [&] {
         if (::geteuid() == 0) {
           int fd = ::open(immutable.c_str(), O_RDONLY | O_DIRECTORY);
           int flags = 0;
           ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
           flags &= ~FS_IMMUTABLE_FL;
           ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
           ::close(fd);
         } else {
           fs::permissions(immutable, fs::perms::owner_all);
         }
       }},
      {"QUILBEX failing",
       [](Fixture& f) { put(f.s.bin / "QUILBEX", "#!/bin/sh\necho broken; exit 3\n"); },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.arrange(f);
    const TreeState before = walk(f.s.image);
    const csd::ApplyReport r = f.apply();
    if (c.undo) c.undo();
    EXPECT_EQ(r.failure, Failure::FAILED) << r.error;
    EXPECT_FALSE(r.error.empty());
    expect_same_tree(before, walk(f.s.image));
    EXPECT_TRUE(leftover_temporaries(f.s.image).empty());
    EXPECT_FALSE(journal_there(f.s));
    EXPECT_EQ(backups(f.s), 0u);
  }
}

// A real full disk: the image on a small tmpfs (where the test may mount
// one) and a new file larger than the room left.
TEST(Apply, AFullFileSystemLeavesTheImageExactlyAsItWas) {
  Fixture f;
  const fs::path mount_point = f.s.root() / "small";
  fs::create_directories(mount_point);
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount_point};
  std::string big(600000, '\0');
  std::uint32_t x = 12345;
  for (char& c : big) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  put(f.s.in_csd("QORCPP\\BIN\\BIG.DLL"), packed(big));
  put(f.s.in_image("QORCPP\\BIN\\BIG.DLL"), "old big\n");
  f.s.list("QORCPP\\BIN\\ONE.DLL\r\nQORCPP\\BIN\\BIG.DLL\r\nQORCPP\\TRIVANOS\\TRIVANOS.CT4\r\n");
  const fs::path image = mount_point / "image";
  fs::copy(f.s.image, image, fs::copy_options::recursive);
  const TreeState before = walk(image);
  ApplyOptions o;
  o.csd_dir = f.s.csd.string();
  o.image_dir = image.string();
  const csd::ApplyReport r = csd::apply(o);
  EXPECT_EQ(r.failure, Failure::FAILED) << r.error;
  EXPECT_NE(r.error.find("No space left on device"), std::string::npos) << r.error;
  expect_same_tree(before, walk(image));
  EXPECT_TRUE(leftover_temporaries(image).empty());
  EXPECT_FALSE(fs::exists(mount_point / "image.csd-journal"));
}

// SIGINT while staging: the run stops at the next entry, removes what it
// staged, and then takes the signal.
TEST(Apply, AnInterruptWhileStagingLeavesTheImageAndThenEndsTheProcess) {
  Fixture f;
  const TreeState before = walk(f.s.image);
  pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGINT, SIG_DFL);
    f.apply([](ApplyOptions::Checkpoint where, std::size_t step) {
      if (where == ApplyOptions::STAGE && step == 2) ::raise(SIGINT);
    });
    _exit(0);  // not reached: the signal ends the process once the run is undone
  }
  int raw = 0;
  ::waitpid(child, &raw, 0);
  ASSERT_TRUE(WIFSIGNALED(raw)) << raw;
  EXPECT_EQ(WTERMSIG(raw), SIGINT);
  expect_same_tree(before, walk(f.s.image));
  EXPECT_TRUE(leftover_temporaries(f.s.image).empty());
  EXPECT_FALSE(journal_there(f.s));
  EXPECT_EQ(backups(f.s), 0u);
}

// Killed outright at every checkpoint of staging and of the commit, the
// next command finds the journal and leaves the image wholly old or wholly
// new.
TEST(Apply, AKillAtAnyStepIsRecoveredToWhollyOldOrWhollyNew) {
  // Five commit renames (three entries, the level file, KELDO.PKG) between
  // the journal's mark and its removal.
  std::vector<std::pair<ApplyOptions::Checkpoint, std::size_t>> points = {
      {ApplyOptions::STAGE, 0}, {ApplyOptions::STAGE, 3}};
  for (std::size_t k = 0; k <= 7; ++k) points.push_back({ApplyOptions::COMMIT, k});
  for (const auto& [where, step] : points) {
    SCOPED_TRACE((where == ApplyOptions::STAGE ? "staging " : "commit ") + std::to_string(step));
    Fixture f;
    const TreeState before = walk(f.s.image);
    pid_t child = ::fork();
    if (child == 0) {
      f.apply([w = where, k = step](ApplyOptions::Checkpoint at, std::size_t n) {
        if (at == w && n == k) _exit(9);
      });
      _exit(0);
    }
    int raw = 0;
    ::waitpid(child, &raw, 0);
    ASSERT_TRUE(WIFEXITED(raw));
    ASSERT_EQ(WEXITSTATUS(raw), 9);
    EXPECT_TRUE(journal_there(f.s));
    const csd::StatusReport r = status_of_image(f.s);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_FALSE(journal_there(f.s));
    EXPECT_TRUE(leftover_temporaries(f.s.image).empty());
    if (where == ApplyOptions::STAGE || step == 0) {
      EXPECT_EQ(r.recovery.outcome, Recovery::STAGING_REMOVED);
      expect_same_tree(before, walk(f.s.image));
      EXPECT_EQ(r.level, "LCP003");
      EXPECT_TRUE(r.chain.empty());
    } else {
      EXPECT_EQ(r.recovery.outcome, Recovery::COMMIT_COMPLETED);
      f.expect_new();
      EXPECT_EQ(r.level, "LCP005");
      ASSERT_EQ(r.chain.size(), 1u);
    }
  }
}

// A staged file lost before the commit completes: recovery cannot finish
// the commit and undoes it from the backup instead.
TEST(Apply, ACommitThatCannotBeCompletedIsReversedFromTheBackup) {
  Fixture f;
  const TreeState before = walk(f.s.image);
  pid_t child = ::fork();
  if (child == 0) {
    f.apply([](ApplyOptions::Checkpoint at, std::size_t n) {
      if (at == ApplyOptions::COMMIT && n == 3) _exit(9);
    });
    _exit(0);
  }
  int raw = 0;
  ::waitpid(child, &raw, 0);
  ASSERT_EQ(WEXITSTATUS(raw), 9);
  // Someone sweeps the dead run's temporaries away.
  for (const fs::path& t : leftover_temporaries(f.s.image)) fs::remove(t);
  const csd::StatusReport r = status_of_image(f.s);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.recovery.outcome, Recovery::COMMIT_REVERSED);
  expect_same_tree(before, walk(f.s.image));
  EXPECT_EQ(backups(f.s), 0u);
}

TEST(Apply, AnOlderCsdIsRefusedAndTheSameLevelGoesOn) {
  {
    Fixture f;
    level_file(f.s.csd / "QORCPP/TRIVANOS/TRIVANOS.CT4", "LCP002");
    const TreeState before = walk(f.s.image);
    const csd::ApplyReport r = f.apply();
    EXPECT_EQ(r.failure, Failure::LEVEL_OLDER);
    EXPECT_NE(r.error.find("Cannot install service level LCP002 over a later service level LCP003"),
              std::string::npos);
    expect_same_tree(before, walk(f.s.image));
  }
  {
    Fixture f;
    level_file(f.s.csd / "QORCPP/TRIVANOS/TRIVANOS.CT4", "LCP003");
    const csd::ApplyReport r = f.apply();
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_TRUE(r.same_level);
  }
}

// Three CSDs applied in turn, then rolled back three times: the first
// image's files come back exactly.
TEST(Rollback, ThreeAppliesAndThreeRollbacksGiveBackTheFirstImage) {
  Fixture f;
  const TreeState first = walk(f.s.image);
  std::vector<fs::path> csds = {f.s.csd};
  for (int n = 2; n <= 3; ++n) {
    const fs::path c = f.s.root() / ("csd" + std::to_string(n));
    fs::create_directories(c);
    level_file(c / "QORCPP/TRIVANOS/TRIVANOS.CT4", "LCP00" + std::to_string(4 + 2 * (n - 1)));
    put(c / "FULL.PKG", "full package " + std::to_string(n) + "\n");
    put(c / "QORCPP/BIN/ONE.DLL", packed("one, level " + std::to_string(n) + "\n"));
    put(c / ("QORCPP/BIN/MORE" + std::to_string(n) + ".DLL"), packed("more\n"));
    put(c / "service.lst", "QORCPP\\BIN\\ONE.DLL\r\nQORCPP\\BIN\\MORE" + std::to_string(n) +
                               ".DLL\r\nQORCPP\\TRIVANOS\\TRIVANOS.CT4\r\n");
    csds.push_back(c);
  }
  for (const fs::path& c : csds) {
    ApplyOptions o;
    o.csd_dir = c.string();
    o.image_dir = f.s.image.string();
    const csd::ApplyReport r = csd::apply(o);
    ASSERT_TRUE(r.ok()) << r.error;
  }
  const csd::StatusReport st = status_of_image(f.s);
  ASSERT_EQ(st.chain.size(), 3u);
  EXPECT_EQ(st.level, "LCP008");
  EXPECT_EQ(st.chain[0].new_level, "LCP008");
  EXPECT_EQ(st.chain[0].old_level, "LCP006");
  EXPECT_EQ(st.chain[2].old_level, "LCP003");
  EXPECT_EQ(st.chain[2].replaced, 3u);
  EXPECT_EQ(st.chain[2].created, 1u);
  for (int n = 0; n < 3; ++n) {
    csd::RollbackOptions o;
    o.image_dir = f.s.image.string();
    const csd::RollbackReport r = csd::rollback(o);
    ASSERT_TRUE(r.ok()) << r.error;
  }
  expect_same_tree(first, walk(f.s.image));
  EXPECT_EQ(backups(f.s), 0u);
  csd::RollbackOptions o;
  o.image_dir = f.s.image.string();
  EXPECT_EQ(csd::rollback(o).failure, Failure::NOTHING_TO_UNDO);
}

TEST(Rollback, RefusesAFileChangedSinceTheApplyUnlessForced) {
  Fixture f;
  const TreeState first = walk(f.s.image);
  ASSERT_TRUE(f.apply().ok());
  put(f.s.image / "QORCPP/BIN/TWO.DLL", "edited by hand\n");
  csd::RollbackOptions o;
  o.image_dir = f.s.image.string();
  const TreeState edited = walk(f.s.image);
  csd::RollbackReport r = csd::rollback(o);
  EXPECT_EQ(r.failure, Failure::CHANGED_FILES);
  ASSERT_EQ(r.changed.size(), 1u);
  EXPECT_EQ(r.changed[0], "QORCPP/BIN/TWO.DLL");
  expect_same_tree(edited, walk(f.s.image));
  o.force = true;
  r = csd::rollback(o);
  ASSERT_TRUE(r.ok()) << r.error;
  expect_same_tree(first, walk(f.s.image));
}

TEST(Rollback, AKillDuringItsCommitIsCompletedByTheNextCommand) {
  for (std::size_t k = 1; k <= 7; ++k) {
    SCOPED_TRACE(k);
    Fixture f;
    const TreeState first = walk(f.s.image);
    ASSERT_TRUE(f.apply().ok());
    pid_t child = ::fork();
    if (child == 0) {
      csd::RollbackOptions o;
      o.image_dir = f.s.image.string();
      o.checkpoint = [k](ApplyOptions::Checkpoint at, std::size_t n) {
        if (at == ApplyOptions::COMMIT && n == k) _exit(9);
      };
      csd::rollback(o);
      _exit(0);
    }
    int raw = 0;
    ::waitpid(child, &raw, 0);
    ASSERT_EQ(WEXITSTATUS(raw), 9);
    const csd::StatusReport r = status_of_image(f.s);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.recovery.outcome, Recovery::COMMIT_COMPLETED);
    expect_same_tree(first, walk(f.s.image));
    EXPECT_TRUE(r.chain.empty());
  }
}

// The tool: exit statuses, the log, the dry run, status as JSON.
TEST(ApplyCommand, ReportsAndExitsAsTheOtherCommands) {
  Fixture f;
  const fs::path log = f.s.root() / "apply.log";
  RunResult r = run(CSDKIT_BIN, {"apply", "-n", f.s.csd.string(), f.s.image.string()}, f.s.root(),
                    f.s.environment(), "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("staging needs"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  new      QORCPP\\BIN\\NEW.DLL"), std::string::npos) << r.out;
  EXPECT_EQ(backups(f.s), 0u);
  r = run(CSDKIT_BIN, {"apply", "--log", log.string(), f.s.csd.string(), f.s.image.string() + "/"},
          f.s.root(), f.s.environment(), "");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string logged = get(log);
  EXPECT_NE(logged.find("staged QORCPP\\BIN\\ONE.DLL 9 bytes sha256 "), std::string::npos)
      << logged;
  EXPECT_NE(logged.find("replaced QORCPP/BIN/ONE.DLL 9 bytes sha256 "), std::string::npos);
  EXPECT_NE(logged.find("created QORCPP/BIN/NEW.DLL"), std::string::npos);
  EXPECT_NE(logged.find("package update KELDO.PKG"), std::string::npos);
  r = run(CSDKIT_BIN, {"status", "--json", f.s.image.string()}, f.s.root(), f.s.environment(), "");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\"level\": \"LCP005\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"old_level\": \"LCP003\""), std::string::npos) << r.out;
  // Applying it again is the same level: it goes on.
  r = run(CSDKIT_BIN, {"apply", "-q", f.s.csd.string(), f.s.image.string()}, f.s.root(),
          f.s.environment(), "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  r = run(CSDKIT_BIN, {"rollback", "-n", f.s.image.string()}, f.s.root(), f.s.environment(), "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("would roll"), std::string::npos);
  r = run(CSDKIT_BIN, {"apply", f.s.csd.string()}, f.s.root(), f.s.environment(), "");
  EXPECT_EQ(r.status, 2);
  r = run(CSDKIT_BIN, {"apply", (f.s.root() / "nowhere").string(), f.s.image.string()}, f.s.root(),
          f.s.environment(), "");
  EXPECT_EQ(r.status, 1);
  r = run(CSDKIT_BIN, {"apply", "--backup", (f.s.image / "QORCPP").string(), f.s.csd.string(),
                       f.s.image.string()},
          f.s.root(), f.s.environment(), "");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("inside the image"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace csdkit::installer_test
