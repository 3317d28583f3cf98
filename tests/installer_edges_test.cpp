// The installer at its edges: arguments it does not take, a package-file
// update that did not happen, lists with CR line ends and control
// characters, two runs on one image, an unfinished apply, a CSD file
// swapped after it was checked, and the work per entry counted through the
// file-call table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "csdkit/sais60.h"
#include "installer/entry_batch.h"
#include "installer/manifest.h"
#include "installer/service_list.h"
#include "installer/stage_entry.h"
#include "kit/fault_injection.h"
#include "kit/installer_support.h"
#include "platform/file_layer.h"
#include "platform/folder_batch.h"
#include "platform/name_lookup.h"

namespace csdkit::installer_test {
namespace {

using namespace csdkit::installer;

std::string updating(const Scenario& s, const std::string& entry) {
  return "Updating : " + s.typed() + entry + " . . .\n";
}

const std::string kPackageWait = "\nPlease wait updating package file..\n\n";

// The installer takes no arguments: --help and --version answer and end,
// anything else is a usage error; nothing else runs, even with ZANTOR set
// (which would otherwise go straight to MORVEX without a prompt).
TEST(InstallerArguments, HelpAndVersionAnswerAndAnythingElseIsAUsageError) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out_start;  // "" for no output
    const char* err_start;
  } cases[] = {
      {{"--help"}, 0, "usage: csdinstall\n", ""},
      {{"-h"}, 0, "usage: csdinstall\n", ""},
      {{"--version"}, 0, "csdinstall ", ""},
      {{"--no-act"}, 2, "", "csdinstall: takes no arguments"},
      {{"extra"}, 2, "", "csdinstall: takes no arguments"},
      {{"--help", "--version"}, 2, "", "csdinstall: takes no arguments"},
      {{""}, 2, "", "csdinstall: takes no arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    Scenario s;
    Environment env = s.environment();
    env["ZANTOR"] = s.image.string() + "/";
    RunResult r = run(CSDINSTALL_BIN, c.args, s.csd, env, "");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.rfind(c.out_start, 0), 0u) << r.out;
    if (*c.out_start == '\0') {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_EQ(s.standin_log(), "");
    EXPECT_EQ(get(s.image / "KELDO.PKG"), "old package\n");
  }
}

// The package file is updated only when QUILBEX's output KELDO.OUT is there
// and copied over it; otherwise one line says so in place of the success
// text, the status is 1, KELDO.PKG stays as it was, and QUILBEX's own exit
// status is never what decides.
TEST(InstallerPackageStep, AnUpdateThatDidNotHappenIsToldAndEndsWithStatus1) {
  struct Case {
    const char* name;
    const char* quilbex;  // the stand-in's script, or null for the usual one
    const char* path;     // PATH, or null for the stand-ins' folder first
    const char* reason;   // what the line says after the package file's name
  } cases[] = {
      {"QUILBEX is not on PATH", nullptr, "/usr/bin:/bin", "KELDO.OUT: No such file"},
      {"QUILBEX writes nothing", "exit 0\n", nullptr, "KELDO.OUT: No such file"},
      {"KELDO.OUT is a folder",
       "mkdir \"$(dirname \"$(printf '%s' \"$1\" | tr '\\\\' /)\")/KELDO.OUT\"\n", nullptr,
       "KELDO.OUT: Is a directory"},
      // A QUILBEX in the CSD's own folder (the current directory) is never
      // run, whatever relative or empty entries PATH holds.
      {"only a relative PATH entry has it", nullptr, ".:/usr/bin:/bin", "KELDO.OUT: No such file"},
      {"an empty PATH entry", nullptr, ":/usr/bin", "KELDO.OUT: No such file"},
      {"a trailing ':'", nullptr, "/usr/bin:", "KELDO.OUT: No such file"},
      {"an empty PATH", nullptr, "", "KELDO.OUT: No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    s.compressed("A.DLL", abc_stream(), "old a");
    s.list("A.DLL\n");
    if (c.quilbex != nullptr) {
      put(s.bin / "QUILBEX", std::string("#!/bin/sh\n") + c.quilbex);
      fs::permissions(s.bin / "QUILBEX", fs::perms::owner_all);
    }
    // A QUILBEX that would "update" the package lies in the CSD's folder.
    put(s.csd / "QUILBEX", "#!/bin/sh\necho run > \"$STANDIN_LOG\"\n");
    fs::permissions(s.csd / "QUILBEX", fs::perms::owner_all);
    Environment extra;
    if (c.path != nullptr) extra["PATH"] = c.path;
    RunResult r = s.install(s.typed() + "\n", extra);
    EXPECT_EQ(r.status, 1);
    const std::string head = "csdinstall: the package file " + s.typed() +
                             "KELDO.PKG has not been updated (" + s.typed();
    // Its last line says so (one from the command interpreter may come
    // before it: "QUILBEX: cannot start").
    const std::string::size_type start = r.err.rfind('\n', r.err.size() - 2);
    const std::string last = r.err.substr(start == std::string::npos ? 0 : start + 1);
    EXPECT_EQ(last.rfind(head, 0), 0u) << r.err;
    EXPECT_NE(last.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(r.out, notice() + image_prompt() + about("LCP005", "LCP003") + updating(s, "A.DLL") +
                         kPackageWait);
    EXPECT_EQ(get(s.image / "KELDO.PKG"), "old package\n");
    EXPECT_EQ(get(s.in_image("A.DLL")), kAbcText);
    EXPECT_EQ(s.standin_log().find("run"), std::string::npos);
  }
}

// An image copied with lower-case names has keldo.pkg: the update and the
// copy act on it, and no second package file appears.
TEST(InstallerPackageStep, ALowerCasePackageFileIsTheOneUpdated) {
  Scenario s;
  fs::rename(s.image / "KELDO.PKG", s.image / "keldo.pkg");
  put(s.bin / "QUILBEX",
      "#!/bin/sh\npkg=$(printf '%s' \"$1\" | tr '\\\\' /)\n"
      "cat \"$pkg\" \"$2\" > \"$(dirname \"$pkg\")/KELDO.OUT\"\n"
      "echo \"QUILBEX $1\" >> \"$STANDIN_LOG\"\n");
  s.compressed("A.DLL", abc_stream(), "old a");
  s.list("A.DLL\n");
  RunResult r = s.install(s.typed() + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get(s.image / "keldo.pkg"), "old package\nfull package\n");
  EXPECT_FALSE(fs::exists(s.image / "KELDO.PKG"));
  EXPECT_FALSE(fs::exists(s.image / "KELDO.OUT"));
  EXPECT_EQ(s.standin_log(), "QUILBEX " + s.typed() + "keldo.pkg\n");
}

// A list saved with CR alone at its line ends is a list of lines.
TEST(InstallerList, LinesEndingInCrAloneAreEntries) {
  Scenario s;
  s.compressed("A.DLL", abc_stream(), "old a");
  s.compressed("B.DLL", abc_stream(), "old b");
  s.list("A.DLL\rB.DLL\r");
  RunResult r = s.install(s.typed() + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get(s.in_image("A.DLL")), kAbcText);
  EXPECT_EQ(get(s.in_image("B.DLL")), kAbcText);
}

// Control characters of a list line are shown escaped, never sent to the
// terminal; a NUL does not cut the message short.
TEST(InstallerList, ControlCharactersOfAListLineAreShownEscaped) {
  struct Case {
    std::string line;
    std::string shown;
  } cases[] = {
      {"BIN\\A\x1b[2J.DLL", "BIN\\A\\x1B[2J.DLL"},
      {std::string("OK.DLL\0\\..\\..\\ETC", 17), "OK.DLL\\x00\\..\\..\\ETC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    Scenario s;
    s.list(c.line + "\n");
    RunResult r = s.install(s.typed() + "\n");
    EXPECT_NE(r.status, 0);
    for (const std::string* text : {&r.out, &r.err}) {
      for (char ch : *text)
        EXPECT_FALSE(ch != '\n' && (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)) << *text;
    }
    EXPECT_NE((r.out + r.err).find(c.shown), std::string::npos) << r.out << r.err;
    EXPECT_EQ(s.standin_log(), "");
  }
}

// One installation at a time per image: a second run waits a short time
// for the first, then refuses with a line, changing nothing; the package
// file the first run writes comes out whole.
TEST(InstallerLock, ASecondRunOnTheSameImageRefusesAndThePackageFileIsWhole) {
  Scenario s;
  s.compressed("A.DLL", abc_stream(), "old a");
  s.list("A.DLL\n");
  const std::string big_package(100001, 'p');
  put(s.image / "KELDO.PKG", big_package);
  // QUILBEX takes its time, as a real package update does.
  put(s.bin / "QUILBEX",
      "#!/bin/sh\necho QUILBEX >> \"$STANDIN_LOG\"\nsleep 4\n"
      "pkg=$(printf '%s' \"$1\" | tr '\\\\' /)\n"
      "cat \"$pkg\" \"$2\" > \"${pkg%KELDO.PKG}KELDO.OUT\"\n");
  pid_t first = start_installer(s.csd, s.environment(), s.typed() + "\n", s.root() / "first");
  for (int i = 0; i < 400 && s.standin_log().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(s.standin_log(), "QUILBEX\n");

  RunResult second = s.install(s.typed() + "\n");
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "csdinstall: " + s.image.string() +
                            " is being changed by another installation or by csdkit apply; run "
                            "csdinstall again once it has ended\n");
  EXPECT_EQ(second.out.find("Updating"), std::string::npos);

  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(get(s.image / "KELDO.PKG"), big_package + "full package\n");
  EXPECT_EQ(s.standin_log(), "QUILBEX\n");
}

// The lock is on the image folder itself: whoever holds it (here the test)
// keeps the installer out, and no lock file is ever made.
TEST(InstallerLock, TheLockIsTheImageFoldersOwnAndLeavesNoFile) {
  Scenario s;
  s.compressed("A.DLL", abc_stream(), "old a");
  s.list("A.DLL\n");
  const auto before = names_in(s.image);
  {
    platform::Fd held(::open(s.image.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    RunResult r = s.install(s.typed() + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is being changed by another installation"), std::string::npos);
    EXPECT_EQ(get(s.in_image("A.DLL")), "old a");
  }
  RunResult r = s.install(s.typed() + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names_in(s.image), before);
}

// While csdkit apply's journal lies beside the image, an apply or rollback
// is unfinished: the installer refuses and names the command that recovers.
TEST(InstallerLock, AnUnfinishedApplyIsRefusedWithTheCommandThatRecovers) {
  Scenario s;
  s.compressed("A.DLL", abc_stream(), "old a");
  s.list("A.DLL\n");
  put(s.image.string() + ".csd-journal", "journal");
  RunResult r = s.install(s.typed() + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "csdinstall: an apply or rollback on " + s.image.string() + " is unfinished (" +
                       s.image.string() + ".csd-journal is there); run 'csdkit status " +
                       s.image.string() + "', which recovers it, then run csdinstall again\n");
  EXPECT_EQ(get(s.in_image("A.DLL")), "old a");
  EXPECT_EQ(s.standin_log(), "");
}

// What is installed is what was checked: a CSD file swapped for another
// after the look against the manifest (a CSD on a share) is caught by the
// digest taken as it is copied or expanded, and nothing of it is installed.
TEST(InstallerManifest, AFileSwappedAfterTheCheckInstallsNothingUnchecked) {
  for (bool copied : {true, false}) {
    SCOPED_TRACE(copied ? "copied" : "expanded");
    TempTree dir;
    const fs::path csd = dir.path() / "csd";
    const fs::path image = dir.path() / "image";
    const std::string good = copied ? "good level" : abc_stream();
    const std::string swapped = copied ? "evil level" : packed("evil bytes");
    put(csd / "F", good);
    put(image / "F", "old");
    ManifestFile expected;
    expected.entry = "F";
    if (copied) {
      Sha256 sha;
      sha.update(good.data(), good.size());
      expected.digest = sha.finish();
      expected.size = good.size();
    } else {
      Sha256 sha;
      sha.update(kAbcText, 9);
      expected.digest = sha.finish();
      expected.size = 9;
    }
    platform::Fd csd_root;
    platform::Fd image_root;
    ASSERT_EQ(platform::open_folder(csd.string(), csd_root), 0);
    ASSERT_EQ(platform::open_folder(image.string(), image_root), 0);
    if (copied) {
      // The look before anything changes passes.
      Digest digest{};
      std::uint64_t size = 0;
      ASSERT_EQ(digest_beneath(csd_root.get(), "F", digest, size), 0);
      ASSERT_EQ(digest, expected.digest);
    }
    // Then the file is swapped, as a share's owner could.
    put(csd / "F.new", swapped);
    fs::rename(csd / "F.new", csd / "F");

    platform::Replacement staged;
    std::string why;
    const int result = copied
                           ? stage_copy(csd_root.get(), "F", image_root.get(), "F", &expected,
                                        staged, false, true, &why)
                           : stage_entry(run_decoder(), csd_root.get(), "F", image_root.get(), "F",
                                         INSTALLER_SEED, &expected, staged, false, true, &why);
    EXPECT_EQ(result, DECODE_BAD_STREAM);
    EXPECT_EQ(why, "its contents do not match the service.sha file");
    EXPECT_EQ(staged.fd(), -1);
    EXPECT_EQ(get(image / "F"), "old");
    EXPECT_EQ(leftover_temporaries(dir.path()), std::vector<fs::path>{});
  }
}

// A name and a number: "F12". Appended rather than concatenated, which
// GCC 12 misreads as an overlapping copy at -O3.
std::string numbered(const char* name, std::size_t n) {
  std::string out(name);
  out += std::to_string(n);
  return out;
}

// The work per entry does not grow with its folder: resolving many names
// in one folder reads it once, and a batch of staged entries costs one
// flush of the file system per BATCH_LIMIT entries plus one per folder.
TEST(InstallerScale, FolderReadsAndFlushesPerEntryStayConstant) {
  TempTree dir;
  const fs::path csd = dir.path() / "csd";
  const fs::path image = dir.path() / "image";
  const std::size_t kEntries = 300;
  for (std::size_t i = 0; i < kEntries; ++i) {
    put(csd / numbered("D", i % 2) / numbered("F", i), abc_stream());
    // Half the image's names differ in case, so each needs the table.
    const std::string name = numbered("F", i);
    put(image / numbered("d", i % 2) / (i % 4 < 2 ? name : numbered("f", i)), "old");
  }
  platform::Fd csd_root;
  platform::Fd image_root;
  ASSERT_EQ(platform::open_folder(csd.string(), csd_root), 0);
  ASSERT_EQ(platform::open_folder(image.string(), image_root), 0);

  test::FaultyFiles files;
  platform::FolderCache cache(image_root.get());
  std::vector<std::string> targets;
  for (std::size_t i = 0; i < kEntries; ++i) {
    const platform::Resolved r =
        cache.resolve("D" + std::to_string(i % 2) + "/F" + std::to_string(i));
    ASSERT_EQ(r.status, platform::Resolved::FOUND) << i;
    targets.push_back(r.relative);
  }
  EXPECT_EQ(files->listings, 3);  // the root and the two folders, once each

  files->listings = 0;
  files->flushes = 0;
  {
    EntryBatch batch(image_root.get());
    for (std::size_t i = 0; i < kEntries; ++i) {
      auto staged = std::make_unique<platform::Replacement>();
      std::string why;
      ASSERT_EQ(
          stage_entry(run_decoder(), csd_root.get(),
                      "D" + std::to_string(i % 2) + "/F" + std::to_string(i), image_root.get(),
                      targets[i], INSTALLER_SEED, nullptr, *staged, false, false, &why),
          DECODE_OK)
          << why;
      std::size_t failed = 0;
      ASSERT_EQ(batch.add(i, std::move(staged), failed, why), 0) << why;
    }
    std::size_t failed = 0;
    std::string why;
    ASSERT_EQ(batch.settle(failed, why, true), 0) << why;
  }
  const int batches = static_cast<int>((kEntries + BATCH_LIMIT - 1) / BATCH_LIMIT);
  EXPECT_EQ(files->flushes, batches + 2);  // the file system per batch, each folder once
  EXPECT_EQ(files->listings, 2);           // each folder swept once
  for (std::size_t i = 0; i < kEntries; ++i)
    ASSERT_EQ(get(image / targets[i]), kAbcText) << targets[i];
}

// A list over more folders than a process may hold descriptors for: the
// run's folders are opened afresh past a limit instead of failing.
TEST(InstallerScale, ManyFoldersNeedFewDescriptors) {
  TempTree dir;
  const int kFolders = 600;
  for (int i = 0; i < kFolders; ++i) put(dir.path() / numbered("D", i) / "f", "x");
  platform::Fd root;
  ASSERT_EQ(platform::open_folder(dir.path().string(), root), 0);
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit few = saved;
  few.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 700);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  platform::FolderCache cache(root.get());
  platform::FolderBatch folders;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kFolders; ++i) {
      int fd = -1;
      std::string name;
      ASSERT_EQ(cache.place("d" + std::to_string(i) + "/F", fd, name), ENOENT) << i;
      ASSERT_EQ(cache.resolve("d" + std::to_string(i) + "/F").relative,
                "D" + std::to_string(i) + "/f")
          << i;
      ASSERT_EQ(cache.place("D" + std::to_string(i) + "/f", fd, name), 0) << i;
      ASSERT_EQ(folders.touch(fd), 0) << i;
    }
  }
  EXPECT_EQ(folders.flush(), 0);
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
}  // namespace csdkit::installer_test
