// End-to-end runs of the real csdinstall binary: both paths, the CSD list's
// forms, and every way a run can end, with the exact texts printed, the
// files left in the image and the commands the stand-ins received.
#include <gtest/gtest.h>

#include <functional>

#include "installer/level_file_writer.h"
#include "kit/installer_support.h"

namespace csdkit::installer_test {
namespace {

// Every file under `dir` with its contents.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // Records each regular file under dir by its path relative to dir, so two snapshots compare
  // equal only when the same files hold the same bytes; directories alone are not recorded.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = get(e.path());
  return files;
}

// Reports whether any file anywhere under dir has a name beginning with ".csdkit-"; rfind from
// position 0 matches only at the start, so ".csdkit-42-7.tmp" counts but "A.csdkit-" does not.
bool has_leftover_temporaries(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().rfind(".csdkit-", 0) == 0) return true;
  return false;
}

std::string updating(const Scenario& s, const std::string& entry) {
  return "Updating : " + s.typed() + entry + " . . .\n";
}

std::string quilbex_call(const std::string& target_dir) {
  return "QUILBEX <" + target_dir + "KELDO.PKG> <FULL.PKG>\n";
}

// Put on the CSD files with set_mtime and expected back unchanged from mtime_of on their copies in
// the image.
constexpr std::int64_t kCsdTime = 1000000000;  // the CSD files' stamp

// Only the compressed entries print an "Updating" line, in list order; the copied project file and
// level file are applied without a line of their own.
TEST(InstallerImagePath, ExpandsAndCopiesEveryEntryThenUpdatesThePackageFile) {
  Scenario s;
  // The third argument is the image file's old content, which later tests read back unchanged when
  // an entry is not applied.
  s.compressed("QORCPP\\BIN\\ONE.DLL", abc_stream(), "old one");
  s.copied("SAMPLES\\PROJECTS\\DEMO.PRJ", "new project", "old project");
  s.compressed("QORCPP\\BIN\\TWO.DLL", abc_stream(), "old two");
  // The level file is stamped too: it already exists on the CSD and is named in the list, so it is
  // copied like any other file.
  for (const char* entry :
       {"QORCPP\\BIN\\ONE.DLL", "SAMPLES\\PROJECTS\\DEMO.PRJ", "QORCPP\\TRIVANOS\\TRIVANOS.CT4"})
    set_mtime(s.in_csd(entry), kCsdTime);
  // The list mixes expanded entries, a copied project file and the CSD's level file, so one run
  // covers both kinds of entry and their stamps.
  s.list(
      "QORCPP\\BIN\\ONE.DLL\n"
      "QORCPP\\TRIVANOS\\TRIVANOS.CT4\n"
      "SAMPLES\\PROJECTS\\DEMO.PRJ\n"
      "QORCPP\\BIN\\TWO.DLL\n");

  RunResult r = s.install(s.typed() + "\n");

  // about("LCP005", "LCP003") announces the CSD's level over the image's; the default Scenario has
  // the CSD one level ahead, so the run goes on.
  EXPECT_EQ(r.out, notice() + image_prompt() + about("LCP005", "LCP003") +
                       updating(s, "QORCPP\\BIN\\ONE.DLL") + updating(s, "QORCPP\\BIN\\TWO.DLL") +
                       package_tail());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(get(s.in_image("QORCPP\\BIN\\ONE.DLL")), kAbcText);
  EXPECT_EQ(get(s.in_image("QORCPP\\BIN\\TWO.DLL")), kAbcText);
  EXPECT_EQ(get(s.in_image("SAMPLES\\PROJECTS\\DEMO.PRJ")), "new project");
  EXPECT_EQ(get(s.in_image("QORCPP\\TRIVANOS\\TRIVANOS.CT4")),
            get(s.in_csd("QORCPP\\TRIVANOS\\TRIVANOS.CT4")));
  // Expanded and copied files carry the CSD files' stamps.
  for (const char* entry :
       {"QORCPP\\BIN\\ONE.DLL", "SAMPLES\\PROJECTS\\DEMO.PRJ", "QORCPP\\TRIVANOS\\TRIVANOS.CT4"})
    EXPECT_EQ(mtime_of(s.in_image(entry)), kCsdTime) << entry;
  // Only QUILBEX runs on this path; MORVEX is logged only on the installed path.
  EXPECT_EQ(s.standin_log(), quilbex_call(s.typed()));
  // QUILBEX writes the two package files one after the other into KELDO.OUT, and the installer
  // puts that file in KELDO.PKG's place, which is why KELDO.OUT is gone afterwards.
  EXPECT_EQ(get(s.image / "KELDO.PKG"), "old package\nfull package\n");
  EXPECT_FALSE(fs::exists(s.image / "KELDO.OUT"));
  EXPECT_FALSE(has_leftover_temporaries(s.root()));
}

// How the list's bytes become entries: line ends, the end-of-file mark,
// long lines and the copy words.
TEST(InstallerImagePath, ReadsTheListAsText) {
  // A 100-character line is read in pieces of at most 79: the first 79 characters become one entry
  // and the remaining 21 another, each expanded in turn.
  const std::string long_line(100, 'L');
  const std::string piece1 = long_line.substr(0, 79);
  const std::string piece2 = long_line.substr(79);
  struct Case {
    const char* name;
    std::string list;
    std::vector<std::string> expanded;
  };
  // Each case lists the entries it expects to be expanded, in order; they must all be set up as
  // compressed files so that expanding them succeeds.
  const Case cases[] = {
      {"CR LF line ends", "A.DLL\r\nB.DLL\r\n", {"A.DLL", "B.DLL"}},
      {"a final end-of-file mark", "A.DLL\r\nB.DLL\r\n\x1A", {"A.DLL", "B.DLL"}},
      {"no newline after the last line", "A.DLL\nB.DLL", {"A.DLL", "B.DLL"}},
      {"a line longer than 78 characters", long_line + "\n", {piece1, piece2}},
      {"copy words in lower case",
       "lib\\trivanos.dll\r\nprojects\\x.dat\n",
       {"lib\\trivanos.dll", "projects\\x.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    // The expected text is built alongside the setup, one "Updating" line per expected entry, so
    // it follows the list's order.
    std::string expected = notice() + image_prompt() + about("LCP005", "LCP003");
    for (const std::string& entry : c.expanded) {
      // Lower-case trivanos and projects do not make an entry a copied one: those entries are set
      // up, and expected, as expanded.
      s.compressed(entry, abc_stream(), "old");
      expected += updating(s, entry);
    }
    s.list(c.list);
    RunResult r = s.install(s.typed() + "\n");
    EXPECT_EQ(r.out, expected + package_tail());
    EXPECT_EQ(r.status, 0);
    for (const std::string& entry : c.expanded) EXPECT_EQ(get(s.in_image(entry)), kAbcText);
  }
}

// A carriage return before the newline at the prompt is dropped, so this run behaves exactly as
// one typed with "\n" alone.
TEST(InstallerImagePath, ATypedLineWithCarriageReturnLosesIt) {
  Scenario s;
  s.list("");
  RunResult r = s.install(s.typed() + "\r\n");
  EXPECT_EQ(r.out, notice() + image_prompt() + about("LCP005", "LCP003") + package_tail());
}

// THREE.DLL's stream is bad, so ONE, EXTRA and TWO stay applied, FOUR is never reached and the
// package step is skipped.
TEST(InstallerImagePath, AFailedExpansionKeepsWhatCameBeforeAndRunsNoPackageCommand) {
  Scenario s;
  s.compressed("ONE.DLL", abc_stream(), "old one");
  s.copied("QORCPP\\TRIVANOS\\EXTRA.DAT", "new extra", "old extra");
  s.compressed("TWO.DLL", abc_stream(), "old two");
  s.compressed("THREE.DLL", bad_stream(), "old three");
  s.compressed("FOUR.DLL", abc_stream(), "old four");
  s.list("ONE.DLL\nQORCPP\\TRIVANOS\\EXTRA.DAT\nTWO.DLL\nTHREE.DLL\nFOUR.DLL\n");

  RunResult r = s.install(s.typed() + "\n");

  // The failure names the CSD source as the CSD directory, a backslash and the entry, then the run
  // ends with kTerminated.
  EXPECT_EQ(r.out, notice() + image_prompt() + about("LCP005", "LCP003") + updating(s, "ONE.DLL") +
                       updating(s, "TWO.DLL") + updating(s, "THREE.DLL") +
                       "An error occurred uncompressing file " + s.csd_dir() + "\\THREE.DLL\n" +
                       kTerminated);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(get(s.in_image("ONE.DLL")), kAbcText);
  EXPECT_EQ(get(s.in_image("QORCPP\\TRIVANOS\\EXTRA.DAT")), "new extra");
  EXPECT_EQ(get(s.in_image("TWO.DLL")), kAbcText);
  // The failed expansion leaves the old file whole, and no temporary is left behind either.
  EXPECT_EQ(get(s.in_image("THREE.DLL")), "old three");  // not truncated
  EXPECT_EQ(get(s.in_image("FOUR.DLL")), "old four");
  EXPECT_EQ(s.standin_log(), "");
  EXPECT_EQ(get(s.image / "KELDO.PKG"), "old package\n");
  EXPECT_FALSE(has_leftover_temporaries(s.root()));
}

// An empty line becomes an empty entry, taken as a compressed one: its "Updating" line names only
// the typed directory, the error names the CSD directory and a lone backslash, and B.DLL is never
// reached.
TEST(InstallerImagePath, AnEmptyListLineEndsWithTheUncompressError) {
  Scenario s;
  s.compressed("A.DLL", abc_stream(), "old a");
  s.compressed("B.DLL", abc_stream(), "old b");
  s.list("A.DLL\n\nB.DLL\n");
  RunResult r = s.install(s.typed() + "\n");
  EXPECT_EQ(r.out, notice() + image_prompt() + about("LCP005", "LCP003") + updating(s, "A.DLL") +
                       updating(s, "") + "An error occurred uncompressing file " + s.csd_dir() +
                       "\\\n" + kTerminated);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(get(s.in_image("A.DLL")), kAbcText);
  EXPECT_EQ(get(s.in_image("B.DLL")), "old b");
}

// A copied entry that fails stops the run as a failed expansion does: the
// entries after it (the level file among them) are not applied.
TEST(InstallerImagePath, AFailedCopyStopsTheRunWithTheFileAndTheReason) {
  Scenario s;
  s.compressed("A.DLL", abc_stream(), "old a");
  // The ASSERT makes sure the two level files differ, so an unchanged image level file really
  // shows that it was not copied.
  const std::string level_before = get(s.in_image("QORCPP\\TRIVANOS\\TRIVANOS.CT4"));
  ASSERT_NE(level_before, get(s.in_csd("QORCPP\\TRIVANOS\\TRIVANOS.CT4")));
  s.list("A.DLL\nQORCPP\\TRIVANOS\\MISSING.DAT\nQORCPP\\TRIVANOS\\TRIVANOS.CT4\n");
  // MISSING.DAT lies under TRIVANOS, so it is copied, and since it is absent from the CSD the copy
  // fails.
  RunResult r = s.install(s.typed() + "\n");
  // A failed copy prints no uncompress line: stdout gets only kTerminated, the reason goes to
  // stderr, and the status is exactly 1.
  EXPECT_EQ(r.out, notice() + image_prompt() + about("LCP005", "LCP003") + updating(s, "A.DLL") +
                       kTerminated);
  EXPECT_EQ(r.err, "csdinstall: cannot copy " + s.csd_dir() +
                       "\\QORCPP\\TRIVANOS\\MISSING.DAT to " + s.typed() +
                       "QORCPP\\TRIVANOS\\MISSING.DAT: the file on the CSD cannot be opened: No "
                       "such file or directory\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(get(s.in_image("A.DLL")), kAbcText);
  EXPECT_EQ(get(s.in_image("QORCPP\\TRIVANOS\\TRIVANOS.CT4")), level_before);
  EXPECT_EQ(s.standin_log(), "");
}

// Every way the image path ends early: what is printed, the exit status, and
// that the image is exactly as it was.
TEST(InstallerImagePath, EndsEarlyWithNothingChanged) {
  struct Case {
    const char* name;
    std::function<void(Scenario&)> setup;
    std::function<std::string(const Scenario&)> input;
    std::function<std::string(const Scenario&)> out;  // after the notice and the prompt
    std::string err;
    int status;  // -1: any non-zero
  };
  // Most cases type the scenario's directory followed by one newline.
  auto typed = [](const Scenario& s) { return s.typed() + "\n"; };
  auto nothing = [](Scenario&) {};
  const std::string about_5_3 = about("LCP005", "LCP003");
  const std::string unknown =
      "Cannot install CSD as the current service level cannot be determined\n";
  // The level-file cases end with status 0 and no kTerminated, unlike the others; an unopened file
  // adds an "error occurred" line to stderr, while a 165-byte file adds nothing.
  const Case cases[] = {
      {"an empty line at the prompt", nothing, [](const Scenario&) { return "\n"; },
       [](const Scenario&) { return ""; }, "", -1},
      {"input ends at the prompt", nothing, [](const Scenario&) { return ""; },
       [](const Scenario&) { return ""; }, "", -1},
      {"no marker file", [](Scenario& s) { fs::remove(s.image / "QORCPP/DLL/EXIT.DLL"); }, typed,
       [](const Scenario&) {
         return std::string("An install file could not be found\n") + kTerminated;
       },
       "", -1},
      {"a directory typed without its trailing separator", nothing,
       [](const Scenario& s) { return s.image.string() + "\n"; },
       [](const Scenario&) {
         return std::string("An install file could not be found\n") + kTerminated;
       },
       "", -1},
      {"the CSD's level file does not open",
       [](Scenario& s) { fs::remove(s.csd / "QORCPP/TRIVANOS/TRIVANOS.CT4"); }, typed,
       [unknown](const Scenario&) { return unknown; },
       "error occurred: No such file or directory\n", 0},
      {"the image's level file does not open",
       [](Scenario& s) { fs::remove(s.image / "QORCPP/TRIVANOS/TRIVANOS.CT4"); }, typed,
       [unknown](const Scenario&) { return unknown; },
       "error occurred: No such file or directory\n", 0},
      {"the image's level file is too short",
       [](Scenario& s) { put(s.image / "QORCPP/TRIVANOS/TRIVANOS.CT4", std::string(165, 'x')); },
       typed, [unknown](const Scenario&) { return unknown; }, "", 0},
      {"no CSD list", nothing, typed,
       [about_5_3](const Scenario&) {
         return about_5_3 + "The service.lst file could not be opened\n" + kTerminated;
       },
       "", -1},
      {"a list entry going up out of the image",
       [](Scenario& s) {
         // The bad entry comes after A.DLL, yet A.DLL stays old: the whole list is checked before
         // any entry is applied.
         s.compressed("A.DLL", abc_stream(), "old a");
         s.list("A.DLL\n..\\ESCAPE.DLL\n");
       },
       typed,
       [about_5_3](const Scenario&) {
         return about_5_3 +
                "The list entry ..\\ESCAPE.DLL names a file outside the product directory\n" +
                kTerminated;
       },
       "", -1},
      {"an absolute list entry",
       [](Scenario& s) {
         s.compressed("A.DLL", abc_stream(), "old a");
         s.list("A.DLL\n/tmp/ESCAPE.DLL\n");
       },
       typed,
       [about_5_3](const Scenario&) {
         return about_5_3 +
                "The list entry /tmp/ESCAPE.DLL names a file outside the product directory\n" +
                kTerminated;
       },
       "", -1},
      {"a list entry with a drive letter",
       [](Scenario& s) {
         s.compressed("A.DLL", abc_stream(), "old a");
         s.list("A.DLL\nC:ESCAPE.DLL\n");
       },
       typed,
       [about_5_3](const Scenario&) {
         return about_5_3 +
                "The list entry C:ESCAPE.DLL names a file outside the product directory\n" +
                kTerminated;
       },
       "", -1},
      {"a typed directory longer than 799 characters", nothing,
       [](const Scenario&) { return std::string(800, 'd') + "\n"; },
       [](const Scenario&) {
         // 800 characters is one more than the 799 allowed.
         return std::string("The image directory would be longer than 799 characters\n") +
                kTerminated;
       },
       "", -1},
      {"a typed directory too long for the package-file commands", nothing,
       [](const Scenario&) { return "/" + std::string(400, 'd') + "/\n"; },
       [](const Scenario&) {
         // "/" plus 400 characters plus "/" is 402 characters, which passes the directory's own
         // limit, but the package-file commands built from it go over 799.
         return std::string("The package-file commands would be longer than 799 characters\n") +
                kTerminated;
       },
       "", -1},
      {"a blank in the typed directory", nothing,
       [](const Scenario& s) { return s.root().string() + "/my image/\n"; },
       [](const Scenario& s) {
         return "The path " + s.root().string() +
                "/my image/ contains a blank, which a command line cannot carry\n" + kTerminated;
       },
       "", -1},
      {"a blank in a copied entry", [](Scenario& s) { s.list("QORCPP\\TRIVANOS\\MY FILE.DAT\n"); },
       typed,
       [about_5_3](const Scenario& s) {
         // The blank is reported in the CSD source path, the CSD directory joined to the entry
         // with a backslash, and it is refused before any file changes.
         return about_5_3 + "The path " + s.csd_dir() +
                "\\QORCPP\\TRIVANOS\\MY FILE.DAT contains a blank, which a command line cannot "
                "carry\n" +
                kTerminated;
       },
       "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    c.setup(s);
    // Taken after setup and before the run, so the final check covers only what the installer
    // itself changed.
    const auto before = snapshot(s.image);
    RunResult r = s.install(c.input(s));
    EXPECT_EQ(r.out, notice() + image_prompt() + c.out(s));
    EXPECT_EQ(r.err, c.err);
    // -1 accepts any failing status; the level-file cases need exactly 0.
    if (c.status < 0)
      EXPECT_NE(r.status, 0);
    else
      EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(snapshot(s.image), before);
    EXPECT_EQ(s.standin_log(), "");
  }
}

// The first level is the CSD's and the second the image's; installing an older level is refused
// with status 0 and no kTerminated.
TEST(InstallerImagePath, RefusesALaterLevelWithStatusZero) {
  Scenario s("LCP003", "LCP005");
  s.compressed("A.DLL", abc_stream(), "old a");
  s.list("A.DLL\n");
  RunResult r = s.install(s.typed() + "\n");
  EXPECT_EQ(r.out, notice() + image_prompt() +
                       "Cannot install service level LCP003 over a later service level LCP005\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(get(s.in_image("A.DLL")), "old a");
}

TEST(InstallerImagePath, ASourcePathOverTheLimitIsRefusedBeforeAnythingChanges) {
  // A CSD directory deep enough that its level path still fits, but a
  // 60-character entry under it does not.
  Scenario s;
  fs::path deep = s.root();
  while (deep.string().size() < 750 - 41) deep /= std::string(40, 'd');
  // The loop adds 41 characters per step (a separator and 40 characters) until at least 709, and
  // this pads to exactly 750. The level path then has 750 + 29 = 779 characters and fits, while
  // the entry's source has 750 + 1 + 60 = 811.
  deep /= std::string(750 - deep.string().size() - 1, 'd');
  ASSERT_EQ(deep.string().size(), 750u);
  fs::create_directories(deep / "QORCPP/TRIVANOS");
  fs::copy_file(s.in_csd("QORCPP\\TRIVANOS\\TRIVANOS.CT4"), deep / "QORCPP/TRIVANOS/TRIVANOS.CT4");
  const std::string entry = std::string(56, 'E') + ".DLL";
  put(deep / entry, abc_stream());
  put(deep / "A.DLL", abc_stream());
  put(deep / "service.lst", "A.DLL\n" + entry + "\n");
  put(s.in_image("A.DLL"), "old a");
  put(s.in_image(entry), "old e");
  const auto before = snapshot(s.image);

  // The installer takes its current directory as the CSD, so running from deep makes deep the CSD.
  RunResult r = run(CSDINSTALL_BIN, {}, deep, s.environment(), s.typed() + "\n");

  // No "Updating" line for A.DLL is printed: every source path is checked before the first entry
  // is applied.
  EXPECT_EQ(r.out, notice() + image_prompt() + about("LCP005", "LCP003") +
                       "The source path of the list entry " + entry +
                       " would be longer than 799 characters\n" + kTerminated);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(snapshot(s.image), before);
}

TEST(InstallerImagePath, ACurrentDirectoryOverTheLimitCannotBeQueried) {
  Scenario s;
  fs::path deep = s.root();
  while (deep.string().size() <= 800) deep /= std::string(50, 'd');
  // Each step adds 51 characters until the path is over 800, so the installer's query of its
  // current directory cannot fit.
  fs::create_directories(deep);
  RunResult r = run(CSDINSTALL_BIN, {}, deep, s.environment(), s.typed() + "\n");
  EXPECT_EQ(r.out, notice() + image_prompt() +
                       "Error occurred when trying to get current working directory\n");
  EXPECT_EQ(r.status, 0);
}

TEST(InstallerImagePath, ACsdForAnotherProductCannotBeDetermined) {
  // Because the CSD's identity_tail differs, the two levels cannot be compared, and the run says
  // the level cannot be determined rather than that it is later.
  Scenario s("LCP001", "LCP009");  // would be "later" if it were comparable
  installer::LevelFileFields other;
  other.level = "LCP001";
  other.identity_tail[0] = 'X';
  // write_level_file returns 0 when it has written the file.
  ASSERT_EQ(installer::write_level_file(s.in_csd("QORCPP\\TRIVANOS\\TRIVANOS.CT4").c_str(), other),
            0);
  RunResult r = s.install(s.typed() + "\n");
  EXPECT_EQ(r.out, notice() + image_prompt() +
                       "Cannot install CSD as the current service level cannot be determined\n");
  EXPECT_EQ(r.status, 0);
}

// QUILBEX's exit status is not what tells: the KELDO.OUT it leaves is.
// (installer_edges_test.cpp has the runs where it leaves none.)
TEST(InstallerImagePath, QuilbexsExitStatusIsNotRead) {
  Scenario s;
  s.list("");
  put(s.bin / "QUILBEX",
      "#!/bin/sh\npkg=$(printf '%s' \"$1\" | tr '\\\\' /)\n"
      "cat \"$pkg\" \"$2\" > \"${pkg%KELDO.PKG}KELDO.OUT\"\nexit 1\n");
  RunResult r = s.install(s.typed() + "\n");
  EXPECT_EQ(r.out, notice() + image_prompt() + about("LCP005", "LCP003") + package_tail());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(get(s.image / "KELDO.PKG"), "old package\nfull package\n");
}

TEST(InstallerInstalledPath, AMissingUpdateProgramIsReportedByTheInterpreterOnly) {
  Scenario s;
  // Without MORVEX only stderr tells of it: the log gets no MORVEX line, QUILBEX still runs, and
  // the status stays 0.
  fs::remove(s.bin / "MORVEX");
  const fs::path product = s.root() / "product";
  fs::create_directories(product / "TRIVANOS");
  fs::copy_file(s.image / "QORCPP/TRIVANOS/TRIVANOS.CT4", product / "TRIVANOS/TRIVANOS.CT4");
  put(product / "KELDO.PKG", "installed package\n");
  // Empty input and ZANTOR set take the installed path, which prints no image prompt.
  RunResult r = s.install("", {{"ZANTOR", product.string()}});
  EXPECT_EQ(r.out, notice() + about("LCP005", "LCP003") + package_tail());
  EXPECT_EQ(r.err, "MORVEX: cannot start: No such file or directory\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(s.standin_log(), quilbex_call(product.string() + "\\"));
}

TEST(InstallerImagePath, IgnoresKeldoShared) {
  Scenario s;
  s.list("");
  // KELDO_SHARED is read only on the installed path, so TRUE changes nothing here.
  RunResult r = s.install(s.typed() + "\n", {{"KELDO_SHARED", "TRUE"}});
  EXPECT_EQ(r.out, notice() + image_prompt() + about("LCP005", "LCP003") + package_tail());
  EXPECT_EQ(r.status, 0);
}

// The installed path: a product directory with its level file, named by
// ZANTOR in the ways it may be written.
TEST(InstallerInstalledPath, RunsTheUpdateProgramAndThePackageFileCommands) {
  struct Case {
    const char* name;
    std::string suffix;      // appended to the product directory in ZANTOR
    std::string target_end;  // what target_dir ends in after the directory
  };
  // Only a backslash counts as a trailing separator: a trailing slash is kept and a backslash is
  // added after it.
  const Case cases[] = {
      {"no trailing separator gets a backslash", "", "\\"},
      {"a trailing backslash is kept", "\\", "\\"},
      {"a trailing slash still gets a backslash", "/", "/\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    const fs::path product = s.root() / "product";
    fs::create_directories(product / "TRIVANOS");
    fs::copy_file(s.image / "QORCPP/TRIVANOS/TRIVANOS.CT4", product / "TRIVANOS/TRIVANOS.CT4");
    put(product / "KELDO.PKG", "installed package\n");
    // The list is never read on this path, not even a bad one.
    s.list("..\\ESCAPE.DLL\n");
    const std::string target_dir = product.string() + c.target_end;

    RunResult r = s.install("", {{"ZANTOR", product.string() + c.suffix}});

    EXPECT_EQ(r.out, notice() + about("LCP005", "LCP003") + package_tail());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // MORVEX runs before QUILBEX, and the target directory ends in a backslash in each case.
    EXPECT_EQ(s.standin_log(), "MORVEX\n" + quilbex_call(target_dir));
    EXPECT_EQ(get(product / "KELDO.PKG"), "installed package\nfull package\n");
    EXPECT_FALSE(fs::exists(product / "KELDO.OUT"));
  }
}

TEST(InstallerInstalledPath, KeldoSharedMustBeUnsetOrExactlyFalse) {
  const std::string refusal =
      "This CSD cannot be applied since you have share installed this\n"
      "product. You must delete the product and:\n"
      "\n"
      "Perform a basic install OR\n"
      "If you have installed from a server, apply the CSD to the server and re-install\n";
  struct Case {
    std::optional<std::string> keldo_shared;
    bool refused;
  };
  // Only an unset variable or exactly "FALSE" lets the run go on; lower case, a trailing blank and
  // an empty value are all refused.
  const Case cases[] = {{std::nullopt, false}, {"FALSE", false}, {"TRUE", true},
                        {"false", true},       {"FALSE ", true}, {"", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keldo_shared.value_or("<unset>"));
    Scenario s;
    const fs::path product = s.root() / "product";
    fs::create_directories(product / "TRIVANOS");
    fs::copy_file(s.image / "QORCPP/TRIVANOS/TRIVANOS.CT4", product / "TRIVANOS/TRIVANOS.CT4");
    Environment extra{{"ZANTOR", product.string()}};
    // A nullopt leaves KELDO_SHARED out of the environment entirely, which is different from
    // setting it to the empty string.
    if (c.keldo_shared) extra["KELDO_SHARED"] = *c.keldo_shared;
    RunResult r = s.install("", extra);
    if (c.refused) {
      EXPECT_EQ(r.out, notice() + refusal);
      EXPECT_NE(r.status, 0);
      EXPECT_EQ(s.standin_log(), "");
    } else {
      EXPECT_EQ(r.out, notice() + about("LCP005", "LCP003") + package_tail());
      EXPECT_EQ(r.status, 0);
    }
  }
}

TEST(InstallerInstalledPath, EndsEarly) {
  const std::string unknown =
      "Cannot install CSD as the current service level cannot be determined\n";
  struct Case {
    const char* name;
    std::string zantor;
    std::string out;
    std::string err;
    int status;
  };
  // The empty and 799-character cases are set up so that the added backslash decides them: ""
  // becomes "\" and ends with status 0, while 799 + 1 = 800 characters is over the limit and ends
  // with status 1.
  const Case cases[] = {
      // The empty value is set: target_dir is one backslash, whose level file is not there.
      {"an empty ZANTOR", "", unknown, "error occurred: No such file or directory\n", 0},
      {"a ZANTOR longer than 798 characters", std::string(799, 'z'),
       std::string("The product directory named by ZANTOR would be longer than 799 characters\n") +
           kTerminated,
       "", 1},
      {"a ZANTOR too long for the package-file commands", "/" + std::string(400, 'z'),
       std::string("The package-file commands would be longer than 799 characters\n") + kTerminated,
       "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    RunResult r = s.install("", {{"ZANTOR", c.zantor}});
    EXPECT_EQ(r.out, notice() + c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    // None of these ends reaches MORVEX or QUILBEX.
    EXPECT_EQ(s.standin_log(), "");
  }
}

}  // namespace
}  // namespace csdkit::installer_test
