// The real csdinstall against images and CSDs built to hurt it: product
// files of another user with special bits, folders and sources that are
// links, pipes, devices or folders, a file size limit, a reader of its output
// that goes away, leftovers of a killed run, and too little memory. Every
// case ends with a message (the installer's text where there is one),
// never hangs, and changes nothing it must not.
//
// Cases that need root (files of another user, device nodes) are skipped
// with the reason otherwise; the memory cases are skipped under the
// sanitizers, which cannot run in a small address space.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "kit/installer_support.h"

namespace csdkit::installer_test {
namespace {

constexpr uid_t kNobody = 65534;

std::string updating(const Scenario& s, const std::string& entry) {
  return "Updating : " + s.typed() + entry + " . . .\n";
}

std::string uncompress_failed(const Scenario& s, const std::string& entry) {
  return "An error occurred uncompressing file " + s.csd_dir() + "\\" + entry + "\n" + kTerminated;
}

// Every file under `dir` with its contents (links by their target).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    if (e.is_symlink())
      files[name] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      files[name] = get(e.path());
  }
  return files;
}

// An old product file of an unprivileged user, setuid and setgid, replaced
// by root: the new file is that user's again and carries no special bit.
TEST(InstallerSafety, AReplacedFileKeepsItsOwnerAndLosesSpecialBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  Scenario s;
  s.compressed("BIN\\PROG.EXE", abc_stream(), "old program");
  s.copied("QORCPP\\TRIVANOS\\TOOL.EXE", "new tool", "old tool");
  for (const char* entry : {"BIN\\PROG.EXE", "QORCPP\\TRIVANOS\\TOOL.EXE"}) {
    ASSERT_EQ(::chown(s.in_image(entry).c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(s.in_image(entry).c_str(), 06755), 0);
  }
  s.list("BIN\\PROG.EXE\nQORCPP\\TRIVANOS\\TOOL.EXE\n");
  RunResult r = s.install(s.typed() + "\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(get(s.in_image("BIN\\PROG.EXE")), kAbcText);
  EXPECT_EQ(get(s.in_image("QORCPP\\TRIVANOS\\TOOL.EXE")), "new tool");
  for (const char* entry : {"BIN\\PROG.EXE", "QORCPP\\TRIVANOS\\TOOL.EXE"}) {
    SCOPED_TRACE(entry);
    struct stat st = status_of(s.in_image(entry));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
  }
}

// An entry whose file lies beyond a symbolic link, or outside the image once
// the typed directory and the line are joined, refuses the list before the
// first file changes; what the link points to is never touched.
TEST(InstallerSafety, AnEntryThroughALinkOrOutsideTheImageIsRefusedBeforeAnythingChanges) {
  struct Case {
    const char* name;
    std::function<void(Scenario&)> setup;  // also writes the list
    std::function<std::string(const Scenario&)> typed;
    std::string refusal;  // after the level announcement
  };
  auto typed = [](const Scenario& s) { return s.typed(); };
  const std::string linked =
      " names a file reached through a symbolic link in the product directory\n";
  const Case cases[] = {
      {"a folder of the image is a link",
       [](Scenario& s) {
         fs::create_directories(s.in_image("QORCPP"));
         fs::create_symlink(s.root() / "outside", s.in_image("QORCPP\\BIN"));
         s.list("ONE.DLL\nQORCPP\\BIN\\A.DLL\n");
       },
       typed, "The list entry QORCPP\\BIN\\A.DLL" + linked},
      {"the product file is a link",
       [](Scenario& s) {
         fs::create_symlink(s.root() / "outside/A.DLL", s.in_image("A.DLL"));
         s.list("ONE.DLL\nA.DLL\n");
       },
       typed, "The list entry A.DLL" + linked},
      {"a copied entry's folder is a link",
       [](Scenario& s) {
         fs::create_symlink(s.root() / "outside", s.in_image("PROJECTS"));
         put(s.in_csd("PROJECTS\\A.DLL"), "copied");
         s.list("ONE.DLL\nPROJECTS\\A.DLL\n");
       },
       typed, "The list entry PROJECTS\\A.DLL" + linked},
      // Typed as "<image>/.", the line ".\A.DLL" joins to "<image>/..\A.DLL":
      // the line alone holds no "..", the joined path leaves the image.
      {"the typed directory and the line join to a way out",
       [](Scenario& s) {
         fs::copy(s.image / "QORCPP", s.image / ".QORCPP", fs::copy_options::recursive);
         s.list("ONE.DLL\n.\\A.DLL\n");
       },
       [](const Scenario& s) { return s.image.string() + "/."; },
       "The list entry .\\A.DLL names a file outside the product directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    put(s.root() / "outside/A.DLL", "outside");
    put(s.root() / "A.DLL", "beside the image");
    s.compressed("ONE.DLL", abc_stream(), "old one");
    put(s.in_csd("A.DLL"), abc_stream());
    c.setup(s);
    const auto before = snapshot(s.root());
    RunResult r = s.install(c.typed(s) + "\n");
    EXPECT_EQ(r.out,
              notice() + image_prompt() + about("LCP005", "LCP003") + c.refusal + kTerminated);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(snapshot(s.root()), before);
  }
}

// The race behind the check: an unprivileged user who owns a folder of the
// image swaps one of its folders for a link to a folder outside, and back,
// as fast as it can, while root installs again and again. Whether a run
// refuses the list, fails an entry or succeeds, nothing outside the image is
// ever written: every lookup goes through descriptors and follows no link.
TEST(InstallerSafety, AFolderSwappedForALinkDuringTheRunNeverLetsAWriteOutside) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act for another user";
  Scenario s;
  ::chmod(s.root().c_str(), 0755);
  put(s.root() / "outside/A.DLL", "outside");
  put(s.root() / "outside/PROJECTS.DAT", "outside");
  s.compressed("QORCPP\\BIN\\A.DLL", abc_stream(), "old a");
  s.copied("QORCPP\\BIN\\PROJECTS.DAT", "new projects", "old projects");
  s.list("QORCPP\\BIN\\A.DLL\nQORCPP\\BIN\\PROJECTS.DAT\n");
  for (const fs::path& p : {s.image, s.in_image("QORCPP"), s.in_image("QORCPP\\BIN")})
    ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
  pid_t racer = ::fork();
  if (racer == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
      ::_exit(1);
    const std::string bin = s.in_image("QORCPP\\BIN").string();
    const std::string real = bin + ".real";
    const std::string link = bin + ".link";
    ::symlink((s.root() / "outside").c_str(), link.c_str());
    for (;;) {
      ::rename(bin.c_str(), real.c_str());
      ::symlink((s.root() / "outside").c_str(), link.c_str());
      ::rename(link.c_str(), bin.c_str());
      ::rename(bin.c_str(), link.c_str());
      ::rename(real.c_str(), bin.c_str());
    }
  }
  int outcomes[2] = {0, 0};
  for (int i = 0; i < 40; ++i) {
    RunResult r = s.install(s.typed() + "\n");
    ++outcomes[r.status == 0 ? 1 : 0];
    ASSERT_EQ(get(s.root() / "outside/A.DLL"), "outside") << "run " << i << "\n" << r.out;
    ASSERT_EQ(get(s.root() / "outside/PROJECTS.DAT"), "outside") << "run " << i;
  }
  ::kill(racer, SIGKILL);
  ::waitpid(racer, nullptr, 0);
  std::vector<std::string> outside;
  for (const auto& e : fs::directory_iterator(s.root() / "outside"))
    outside.push_back(e.path().filename());
  std::sort(outside.begin(), outside.end());
  EXPECT_EQ(outside, (std::vector<std::string>{"A.DLL", "PROJECTS.DAT"}));
  RecordProperty("refused_or_failed", outcomes[0]);
  RecordProperty("succeeded", outcomes[1]);
}

// Sources and the files the installer only reads must be regular files:
// a pipe would hang it, a device feed it without end (or fill the disk), a
// link could pull in any file of the machine. A compressed entry ends the
// run with the installer's text; a copied one fails like any failed
// copy and the run goes on.
TEST(InstallerSafety, ASourceThatIsNotARegularFileIsRefused) {
  const bool root = ::geteuid() == 0;
  struct Kind {
    const char* name;
    std::function<void(const fs::path&, const Scenario&)> make;
    std::string reason;
  };
  std::vector<Kind> kinds = {
      {"a pipe", [](const fs::path& p, const Scenario&) { ::mkfifo(p.c_str(), 0600); },
       "Not a regular file"},
      {"a folder",
       [](const fs::path& p, const Scenario&) {
         fs::create_directories(p);
         put(p / "inside", "x");
       },
       "Is a directory"},
      {"a link to a private file",
       [](const fs::path& p, const Scenario& s) {
         put(s.root() / "private", "private");
         ::chmod((s.root() / "private").c_str(), 0600);
         fs::create_symlink(s.root() / "private", p);
       },
       "A symbolic link is in the way"},
      {"a link to /dev/zero",
       [](const fs::path& p, const Scenario&) { fs::create_symlink("/dev/zero", p); },
       "A symbolic link is in the way"},
      {"a dangling link",
       [](const fs::path& p, const Scenario& s) { fs::create_symlink(s.root() / "none", p); },
       "A symbolic link is in the way"},
  };
  if (root)
    kinds.push_back({"a device",
                     [](const fs::path& p, const Scenario&) {
                       ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 5));  // zero
                     },
                     "Not a regular file"});
  RunOptions bounded;
  bounded.timeout_seconds = 30;
  bounded.file_size_limit = 10 << 20;
  for (const Kind& k : kinds) {
    for (bool copied : {false, true}) {
      const std::string entry = copied ? "QORCPP\\TRIVANOS\\X.DAT" : "BIN\\X.DLL";
      SCOPED_TRACE(std::string(k.name) + (copied ? ", copied" : ", compressed"));
      Scenario s;
      s.compressed("ONE.DLL", abc_stream(), "old one");
      s.compressed("TWO.DLL", abc_stream(), "old two");
      put(s.in_image(entry), "old x");
      fs::create_directories(s.in_csd(entry).parent_path());
      k.make(s.in_csd(entry), s);
      s.list("ONE.DLL\n" + entry + "\nTWO.DLL\n");
      RunResult r = s.install(s.typed() + "\n", {}, bounded);
      ASSERT_FALSE(r.timed_out);
      EXPECT_EQ(r.signal, 0);
      const std::string head =
          notice() + image_prompt() + about("LCP005", "LCP003") + updating(s, "ONE.DLL");
      // Either way the run stops there, and standard error says why.
      EXPECT_NE(r.status, 0);
      EXPECT_EQ(get(s.in_image("TWO.DLL")), "old two");
      const std::string source = s.csd_dir() + "\\" + entry;
      const std::string why = std::string("the file on the CSD cannot be opened: ") + k.reason;
      if (copied) {
        EXPECT_EQ(r.out, head + kTerminated);
        EXPECT_EQ(r.err, "csdinstall: cannot copy " + source + " to " + s.typed() + entry + ": " +
                             why + "\n");
      } else {
        EXPECT_EQ(r.out, head + updating(s, entry) + uncompress_failed(s, entry));
        EXPECT_EQ(r.err, "csdinstall: cannot expand " + source + ": " + why + "\n");
      }
      EXPECT_EQ(get(s.in_image("ONE.DLL")), kAbcText);
      EXPECT_EQ(get(s.in_image(entry)), "old x");
      EXPECT_EQ(leftover_temporaries(s.root()), std::vector<fs::path>{});
    }
  }
  if (!root) GTEST_SKIP() << "the device case needs root to make a device node";
}

TEST(InstallerSafety, AMarkerLevelFileOrListThatIsAPipeEndsTheRunInsteadOfHanging) {
  struct Case {
    const char* name;
    std::string file;  // made a pipe, relative to the scenario's root
    std::string out;   // after the prompt
    std::string err;
    int status;  // -1: any non-zero
  };
  const std::string about_5_3 = about("LCP005", "LCP003");
  const Case cases[] = {
      {"the marker file", "image/QORCPP/DLL/EXIT.DLL",
       std::string("An install file could not be found\n") + kTerminated, "", -1},
      {"the image's level file", "image/QORCPP/TRIVANOS/TRIVANOS.CT4",
       "Cannot install CSD as the current service level cannot be determined\n",
       "error occurred: Not a regular file\n", 0},
      {"the CSD's level file", "csd/QORCPP/TRIVANOS/TRIVANOS.CT4",
       "Cannot install CSD as the current service level cannot be determined\n",
       "error occurred: Not a regular file\n", 0},
      {"the CSD list", "csd/service.lst",
       about_5_3 + "The service.lst file could not be opened\n" + kTerminated, "", -1},
  };
  RunOptions bounded;
  bounded.timeout_seconds = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    s.compressed("ONE.DLL", abc_stream(), "old one");
    s.list("ONE.DLL\n");
    fs::remove(s.root() / c.file);
    ASSERT_EQ(::mkfifo((s.root() / c.file).c_str(), 0600), 0);
    RunResult r = s.install(s.typed() + "\n", {}, bounded);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, notice() + image_prompt() + c.out);
    EXPECT_EQ(r.err, c.err);
    if (c.status < 0)
      EXPECT_NE(r.status, 0);
    else
      EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(get(s.in_image("ONE.DLL")), "old one");
  }
}

// A run killed outright leaves a named temporary only where the file system
// has no unnamed ones; the next run removes it, and keeps what a live
// process holds.
TEST(InstallerSafety, TemporariesOfADeadRunAreRemovedByTheNextOne) {
  Scenario s;
  s.compressed("BIN\\ONE.DLL", abc_stream(), "old one");
  s.list("BIN\\ONE.DLL\n");
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const fs::path dead = s.in_image("BIN") / (".csdkit-" + std::to_string(gone) + "-7.tmp");
  const fs::path alive = s.in_image("BIN") / (".csdkit-" + std::to_string(::getpid()) + "-7.tmp");
  put(dead, std::string(300000, 'p'));
  put(alive, "held");
  RunResult r = s.install(s.typed() + "\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(alive));
}

// Under a file size limit the write fails with EFBIG: the installer reports
// it as for any failed write instead of dying by SIGXFSZ without a word.
TEST(InstallerSafety, AFileSizeLimitEndsTheRunWithTheFailureText) {
  const std::string big(300000, 'b');
  std::string varied(300000, '\0');
  for (std::size_t i = 0; i < varied.size(); ++i) varied[i] = static_cast<char>(i * 131 + i / 7);
  RunOptions limited;
  limited.file_size_limit = 100000;
  {
    SCOPED_TRACE("compressed");
    Scenario s;
    s.compressed("BIG.DLL", packed(varied), "old big");
    s.list("BIG.DLL\n");
    RunResult r = s.install(s.typed() + "\n", {}, limited);
    EXPECT_EQ(r.signal, 0);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, notice() + image_prompt() + about("LCP005", "LCP003") +
                         updating(s, "BIG.DLL") + uncompress_failed(s, "BIG.DLL"));
    EXPECT_EQ(r.err, "csdinstall: cannot expand " + s.csd_dir() +
                         "\\BIG.DLL: the new file cannot be written: File too large\n");
    EXPECT_EQ(get(s.in_image("BIG.DLL")), "old big");
    EXPECT_EQ(leftover_temporaries(s.root()), std::vector<fs::path>{});
  }
  {
    SCOPED_TRACE("copied");
    Scenario s;
    s.copied("QORCPP\\TRIVANOS\\BIG.DAT", big, "old big");
    s.list("QORCPP\\TRIVANOS\\BIG.DAT\n");
    RunResult r = s.install(s.typed() + "\n", {}, limited);
    EXPECT_EQ(r.signal, 0);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, "csdinstall: cannot copy " + s.csd_dir() + "\\QORCPP\\TRIVANOS\\BIG.DAT to " +
                         s.typed() +
                         "QORCPP\\TRIVANOS\\BIG.DAT: the new file cannot be written: File too "
                         "large\n");
    EXPECT_EQ(get(s.in_image("QORCPP\\TRIVANOS\\BIG.DAT")), "old big");
    EXPECT_EQ(leftover_temporaries(s.root()), std::vector<fs::path>{});
  }
}

// `csdinstall | grep -q X`: the reader is gone before the installer writes.
// It stops at the next entry with one line on standard error instead of
// dying by SIGPIPE half-way without a word.
TEST(InstallerSafety, AReaderThatIsGoneStopsTheRunWithALine) {
  Scenario s;
  s.compressed("ONE.DLL", abc_stream(), "old one");
  s.compressed("TWO.DLL", abc_stream(), "old two");
  s.list("ONE.DLL\nTWO.DLL\n");
  RunOptions gone;
  gone.reader_gone = true;
  RunResult r = s.install(s.typed() + "\n", {}, gone);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "csdinstall: the output cannot be written (Broken pipe); the installation has been "
            "stopped\n");
  EXPECT_EQ(get(s.in_image("ONE.DLL")), "old one");
  EXPECT_EQ(get(s.in_image("TWO.DLL")), "old two");
  EXPECT_EQ(s.standin_log(), "");
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Address-space limits from where the loader itself fails up to where the
// run succeeds: every program either cannot be started at all (the loader's
// own failure, status 127), succeeds, or ends with a non-zero status and at
// most one line on standard error, never by a signal.
TEST(OutOfMemory, EveryProgramEndsWithOneLineNeverAnAbort) {
  Scenario s;
  std::string varied(200000, '\0');
  for (std::size_t i = 0; i < varied.size(); ++i) varied[i] = static_cast<char>(i * 131 + i / 7);
  s.compressed("ONE.DLL", packed(varied), "old one");
  s.list("ONE.DLL\n");
  put(s.root() / "plain", varied);
  put(s.root() / "packed.sai", packed(varied));
  struct Program {
    std::string path;
    std::vector<std::string> args;
    fs::path cwd;
    std::string input;
  };
  const Program programs[] = {
      {CSDINSTALL_BIN, {}, s.csd, s.typed() + "\n"},
      {CSDKIT_BIN, {"pack", "-f", "plain", "out.sai"}, s.root(), ""},
      {CSDKIT_BIN, {"expand", "-f", "packed.sai", "out.bin"}, s.root(), ""},
      {CSDKIT_BIN, {"verify", "packed.sai"}, s.root(), ""},
      {CSDKIT_BIN, {"inspect", "packed.sai"}, s.root(), ""},
  };
  int out_of_memory_lines = 0;
  for (const Program& p : programs) {
    for (long kib = 3000; kib <= 40000; kib += 1000) {
      SCOPED_TRACE(p.path + " " + (p.args.empty() ? "" : p.args[0]) + " " + std::to_string(kib) +
                   " KiB");
      RunOptions limited;
      limited.address_space_kib = kib;
      limited.timeout_seconds = 60;
      RunResult r = run(p.path, p.args, p.cwd, s.environment(), p.input, limited);
      EXPECT_EQ(r.signal, 0) << r.err;
      if (r.status == 127 || r.status == 0) continue;
      EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
      out_of_memory_lines += r.err.find("out of memory") != std::string::npos;
    }
  }
  EXPECT_GT(out_of_memory_lines, 0) << "no limit reached the programs' own allocations";
}
#endif

}  // namespace
}  // namespace csdkit::installer_test
