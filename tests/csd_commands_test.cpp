// The CSD as a unit, end to end with the real programs: a CSD made by
// `csdkit build` from a tree laid out like the image, looked at with
// `test`, `list`, `extract` and `check`, and applied by csdinstall; damaged
// CSDs, images with lower-case names, and builds on one and on many workers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

#include "installer/level_file_writer.h"
#include "kit/installer_support.h"
#include "kit/stream_writer.h"
#include "kit/test_support.h"

namespace csdkit::installer_test {
namespace {

// Write stamps in seconds: the image's files get kOldTime and the new tree's changed files the
// later kNewTime, so a changed file differs from its old copy in stamp as well as bytes, and the
// install test can see the new stamp arrive.
constexpr std::int64_t kOldTime = 900000000;
constexpr std::int64_t kNewTime = 1000000000;

// Every regular file under `dir`: its contents and last-write second.
std::map<std::string, std::pair<std::string, std::int64_t>> snapshot(const fs::path& dir) {
  // Keys are paths relative to dir, so snapshots of different roots (image, new tree, extract
  // output) compare entry by entry; std::map keeps them sorted, so EXPECT_EQ does not depend on
  // the order the directory iterator walks in.
  std::map<std::string, std::pair<std::string, std::int64_t>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file())
      files[fs::relative(e.path(), dir).string()] = {get(e.path()), mtime_of(e.path())};
  return files;
}

// Bytes that pack to something, but not to nothing.
std::string program_bytes(int seed, std::size_t size) {
  test::Rng rng(static_cast<std::uint64_t>(seed));
  std::string bytes;
  while (bytes.size() < size) {
    // A vocabulary of 40 words repeats often enough to give the packer matches to find, and the
    // occasional raw byte keeps the data from being plain text.
    const unsigned word = rng.below(40);
    bytes += "op" + std::to_string(word) + (rng.below(4) == 0 ? "\n" : " ");
    if (rng.below(16) == 0) bytes.push_back(static_cast<char>(rng.below(256)));
  }
  // The last word can run past size; resize cuts it back, so program_bytes(2, 60000) is exactly
  // the 60000 bytes that list later reports as QCC.EXE's expanded size.
  bytes.resize(size);
  return bytes;
}

// Creates the folders first, then writes a level file with the given level text and identity.
// ASSERT_EQ inside a void helper returns only from this helper on failure, so the caller goes on.
void level(const fs::path& path, const std::string& text, std::uint16_t identity = 0x4C54) {
  fs::create_directories(path.parent_path());
  installer::LevelFileFields fields;
  fields.level = text;
  fields.identity16 = identity;
  ASSERT_EQ(installer::write_level_file(path.c_str(), fields), 0);
}

// An image at LCP003 (the installer's Scenario, with stand-ins on PATH), a
// tree of the product at LCP005 beside it, and the CSD made from the tree.
class CsdRun {
 public:
  CsdRun() : s("LCP005", "LCP003") {
    fresh = s.root() / "new";
    // The CSD folder is removed so that every build here starts with no CSD at all; the refusal
    // tests rely on that to show that a failed build made nothing.
    fs::remove_all(s.csd);
    // GONE.TXT exists only at the old level and SAME.H is the same at both, so a build with the
    // image as base leaves SAME.H out and has to report GONE.TXT as a file a CSD cannot delete.
    const std::map<std::string, std::string> old_files = {
        {"QORCPP/BIN/QCC.EXE", program_bytes(1, 30000)},
        {"QORCPP/INCLUDE/LIMITS.H", "#define OLD 1\n"},
        {"QORCPP/INCLUDE/SAME.H", "#define SAME 1\n"},
        {"QORCPP/BIN/GONE.TXT", "dropped in the new level\n"},
        {"SAMPLES/PROJECTS/HELLO.PRJ", "project hello\n"},
    };
    for (const auto& [name, bytes] : old_files) {
      put(s.image / name, bytes);
      set_mtime(s.image / name, kOldTime);
    }
    // The new tree starts as a full copy of the image, with whatever else the image holds, such as
    // the package file the first test removes, so unchanged files keep their old bytes.
    fs::copy(s.image, fresh, fs::copy_options::recursive);
    fs::remove(fresh / "QORCPP/BIN/GONE.TXT");
    // Changed files get new bytes and kNewTime, and NEW.H exists only here; with the image as base
    // these and the level file are the five entries of the list.
    const std::map<std::string, std::string> new_files = {
        {"QORCPP/BIN/QCC.EXE", program_bytes(2, 60000)},
        {"QORCPP/INCLUDE/LIMITS.H", program_bytes(3, 5000)},
        {"QORCPP/INCLUDE/NEW.H", "#define NEW 1\n"},
        {"SAMPLES/PROJECTS/HELLO.PRJ", "project hello\nsource greeting.cpp\n"},
    };
    for (const auto& [name, bytes] : new_files) {
      put(fresh / name, bytes);
      set_mtime(fresh / name, kNewTime);
    }
    // The level file at LCP005 is the one entry a build cannot do without; the refusal test
    // removes it and expects "not an acceptable level file".
    level(fresh / "QORCPP/TRIVANOS/TRIVANOS.CT4", "LCP005");
    set_mtime(fresh / "QORCPP/TRIVANOS/TRIVANOS.CT4", kNewTime);
  }

  RunResult csdkit(const std::vector<std::string>& args) const {
    // Runs from the scenario's root with its environment and an empty standard input, so relative
    // arguments such as "new", "csd" and "out" resolve beneath that root.
    return run(CSDKIT_BIN, args, s.root(), s.environment(), "");
  }
  // Builds the CSD (with the image as its base unless told otherwise) and
  // gives it the package file the installer's last step reads.
  void build(const std::vector<std::string>& extra = {"--base", "image"}) const {
    std::vector<std::string> args = {"build"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The order is build, its options, then the source tree and the CSD folder, so build({}) makes
    // a CSD with no base, in which every file of the tree is an entry.
    args.insert(args.end(), {"new", "csd"});
    const RunResult r = csdkit(args);
    // A failed build stops only this helper; the calling test goes on, and its later checks fail
    // on the missing CSD.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Written after csdkit has finished, so the package file is not one of the entries the build
    // listed; the package-step test removes it to see test and check report its absence.
    put(s.csd / "FULL.PKG", "full package\n");
  }
  RunResult install() const { return s.install(s.typed() + "\n"); }

  Scenario s;
  // The new tree, a folder named "new" under the scenario's root, beside the image.
  fs::path fresh;
};

TEST(CsdCommands, BuiltCsdPassesTestAndCheckInstallsTheNewTreeAndExtractsTheSame) {
  CsdRun c;
  // No base: every file of the tree goes in (but the package file, which the
  // installer's last step rewrites).
  fs::remove(c.fresh / "KELDO.PKG");
  c.build({});
  const std::string list = get(c.s.csd / "service.lst");
  // The level file is the last line of the list: "QORCPP\TRIVANOS\TRIVANOS.CT4" is 28 characters,
  // and with the CR LF ending that makes the 30 taken from the end.
  EXPECT_EQ(list.substr(list.size() - 30), "QORCPP\\TRIVANOS\\TRIVANOS.CT4\r\n");
  EXPECT_NE(list.find("QORCPP\\BIN\\QCC.EXE\r\n"), std::string::npos);
  // Packed entries are SAIS60 files, copied ones the bytes themselves.
  EXPECT_NE(get(c.s.csd / "QORCPP/BIN/QCC.EXE"), get(c.fresh / "QORCPP/BIN/QCC.EXE"));
  EXPECT_EQ(get(c.s.csd / "SAMPLES/PROJECTS/HELLO.PRJ"),
            get(c.fresh / "SAMPLES/PROJECTS/HELLO.PRJ"));

  RunResult t = c.csdkit({"test", "csd"});
  EXPECT_EQ(t.status, 0) << t.out;
  EXPECT_NE(t.out.find("every file matches the manifest"), std::string::npos) << t.out;

  // Entries follow the list, numbered from 1, so the first is QCC.EXE; "expanded" is its unpacked
  // size, 60000 bytes, and "manifest" says its hash was checked.
  RunResult l = c.csdkit({"list", "--json", "csd"});
  EXPECT_EQ(l.status, 0) << l.out;
  const nlohmann::json listed = nlohmann::json::parse(l.out);
  EXPECT_EQ(listed["level_file"]["level"], "LCP005");
  const nlohmann::json& first = listed["entries"][0];
  EXPECT_EQ(first["entry"], "QORCPP\\BIN\\QCC.EXE");
  EXPECT_EQ(first["line"], 1);
  EXPECT_EQ(first["kind"], "expand");
  EXPECT_EQ(first["expanded"], 60000);
  EXPECT_EQ(first["manifest"], "ok");

  // Check only reads: the snapshot taken before it must equal the one taken after, bytes and
  // stamps. The image path is given without a trailing '/', which check has to accept.
  const auto before = snapshot(c.s.image);
  RunResult k = c.csdkit({"check", "csd", c.s.image.string()});  // no trailing '/'
  EXPECT_EQ(k.status, 0) << k.out;
  EXPECT_NE(k.out.find("About to install service level LCP005 over service level LCP003\n"),
            std::string::npos)
      << k.out;
  // Each action is padded to a column after a two-space indent; NEW.H is not in the image, so it
  // is new, while QCC.EXE is there and is replaced.
  EXPECT_NE(k.out.find("  new      QORCPP\\INCLUDE\\NEW.H\n"), std::string::npos) << k.out;
  EXPECT_NE(k.out.find("  replace  QORCPP\\BIN\\QCC.EXE\n"), std::string::npos) << k.out;
  EXPECT_EQ(snapshot(c.s.image), before);

  RunResult i = c.install();
  EXPECT_NE(i.out.find("The CSD has been installed successfully.\n"), std::string::npos) << i.out;
  // Only files of the new tree are compared, each for bytes and stamp; the package file was
  // removed from that tree, so the one the installer's last step writes into the image is not
  // compared.
  for (const auto& [name, file] : snapshot(c.fresh)) {
    SCOPED_TRACE(name);
    EXPECT_EQ(get(c.s.image / name), file.first);
    EXPECT_EQ(mtime_of(c.s.image / name), file.second);
  }

  // Extracting into "out" beneath the root must reproduce the new tree file for file, with the
  // same bytes and stamps, packed entries expanded.
  RunResult x = c.csdkit({"extract", "csd", "out"});
  EXPECT_EQ(x.status, 0) << x.out;
  const auto extracted = snapshot(c.s.root() / "out");
  auto expected = snapshot(c.fresh);
  EXPECT_EQ(extracted, expected);
}

TEST(CsdCommands, BaseLeavesOutUnchangedFilesAndListSaysWhatStaysInPlace) {
  CsdRun c;
  c.build();
  // With the image as base, SAME.H is left out, GONE.TXT has no entry, and the level file still
  // comes last, after the alphabetically ordered names.
  EXPECT_EQ(get(c.s.csd / "service.lst"),
            "QORCPP\\BIN\\QCC.EXE\r\n"
            "QORCPP\\INCLUDE\\LIMITS.H\r\n"
            "QORCPP\\INCLUDE\\NEW.H\r\n"
            "SAMPLES\\PROJECTS\\HELLO.PRJ\r\n"
            "QORCPP\\TRIVANOS\\TRIVANOS.CT4\r\n");
  EXPECT_FALSE(fs::exists(c.s.csd / "QORCPP/INCLUDE/SAME.H"));
  RunResult l = c.csdkit({"list", "csd"});
  EXPECT_EQ(l.status, 0) << l.out;
  // list names GONE.TXT as a file that stays in place, since a CSD only adds and replaces; after
  // install the old bytes are still there.
  EXPECT_NE(l.out.find("a CSD cannot delete files"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("QORCPP\\BIN\\GONE.TXT"), std::string::npos) << l.out;
  RunResult i = c.install();
  EXPECT_NE(i.out.find("installed successfully"), std::string::npos) << i.out;
  EXPECT_EQ(get(c.s.image / "QORCPP/BIN/GONE.TXT"), "dropped in the new level\n");
  EXPECT_EQ(get(c.s.image / "QORCPP/INCLUDE/NEW.H"), "#define NEW 1\n");
}

// A bit flip in a packed file after which the stream still decodes, to
// different bytes: nothing in the stream itself can tell.
void flip_a_bit_that_still_decodes(const fs::path& packed) {
  const std::string original = get(packed);
  // The bytes the unchanged stream decodes to, against which each damaged try is compared.
  const test::Bytes good = test::decode_bytes(test::bytes_of(original), INSTALLER_SEED).output;
  // Starts at bit 1600, that is byte 200, and steps 7 bits, so successive tries move to a new bit
  // within each byte: bit 1600 is byte 200 bit 0, 1607 is byte 200 bit 7, 1614 is byte 201 bit 6.
  for (std::size_t bit = 8 * 200; bit < 8 * original.size(); bit += 7) {
    std::string damaged = original;
    damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
    const test::Decoded d = test::decode_bytes(test::bytes_of(damaged), INSTALLER_SEED);
    // Only a flip that decodes without error to different bytes is kept; one that fails to decode
    // would be caught by the stream itself and would not test the manifest.
    if (d.error == Error::ok && d.output != good) {
      // The old stamp is put back, so the contents alone differ from what was built.
      const std::int64_t stamp = mtime_of(packed);
      put(packed, damaged);
      set_mtime(packed, stamp);
      return;
    }
  }
  // FAIL marks the calling test as failed when no bit in the file both decodes and changes the
  // output.
  FAIL() << "no bit flip that still decodes";
}

TEST(CsdCommands, DamagedCsdIsNamedByTestAndCheckAndCheckChangesNothing) {
  // Each case damages a freshly built CSD and gives the text test and check must print; both must
  // exit 1, and check must leave the image untouched.
  struct Case {
    const char* what;
    std::function<void(const CsdRun&)> damage;
    const char* test_says;
    const char* check_says;
  };
  const fs::path level_file = "QORCPP/TRIVANOS/TRIVANOS.CT4";
  const Case cases[] = {
      {"a flipped bit that still decodes",
       [](const CsdRun& c) { flip_a_bit_that_still_decodes(c.s.csd / "QORCPP/BIN/QCC.EXE"); },
       "QORCPP\\BIN\\QCC.EXE (line 1): does not match the manifest",
       "QORCPP\\BIN\\QCC.EXE: the source does not match the manifest"},
      {"a truncated file",
       [](const CsdRun& c) {
         const fs::path f = c.s.csd / "QORCPP/BIN/QCC.EXE";
         // Halving the packed file cuts the stream off in the middle, so it can no longer be
         // expanded.
         fs::resize_file(f, fs::file_size(f) / 2);
       },
       "QORCPP\\BIN\\QCC.EXE (line 1): does not expand: ",
       "QORCPP\\BIN\\QCC.EXE: the source does not expand: "},
      {"a packed file that reaches back before its own start",
       [](const CsdRun& c) {
         // A stream made of a single match with nothing before it, so the match can only point
         // before the start of the output.
         StreamWriter w(true, INSTALLER_SEED);
         w.match(100, 100);
         const test::Bytes b = w.finish();
         put(c.s.csd / "QORCPP/BIN/QCC.EXE", std::string(b.begin(), b.end()));
       },
       "QORCPP\\BIN\\QCC.EXE (line 1): reaches back before its own start",
       "QORCPP\\BIN\\QCC.EXE: the source reaches back before its own start"},
      {"a missing file", [](const CsdRun& c) { fs::remove(c.s.csd / "QORCPP/INCLUDE/LIMITS.H"); },
       "QORCPP\\INCLUDE\\LIMITS.H (line 2): is missing",
       "QORCPP\\INCLUDE\\LIMITS.H: the source is missing"},
      {"an empty list line",
       [](const CsdRun& c) { put(c.s.csd / "service.lst", "\r\n" + get(c.s.csd / "service.lst")); },
       "(empty) (line 1): is an empty line", "(empty line): an empty line names the CSD's own"},
      {"a level file of another product",
       [&](const CsdRun& c) { level(c.s.csd / level_file, "LCP005", 0x1234); },
       "QORCPP\\TRIVANOS\\TRIVANOS.CT4 (line 5): does not match the manifest",
       "Cannot install CSD as the current service level cannot be determined\n"},
      {"an older level", [&](const CsdRun& c) { level(c.s.csd / level_file, "LCP002"); },
       "QORCPP\\TRIVANOS\\TRIVANOS.CT4 (line 5): does not match the manifest",
       "Cannot install service level LCP002 over a later service level LCP003\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case gets its own scenario and build, so no damage carries over into the next case.
    CsdRun c;
    c.build();
    k.damage(c);
    RunResult t = c.csdkit({"test", "csd"});
    EXPECT_EQ(t.status, 1);
    EXPECT_NE(t.out.find(k.test_says), std::string::npos) << t.out;
    const auto before = snapshot(c.s.image);
    // With one worker and with two, check must name the same fault, and neither run may change the
    // image.
    for (const char* jobs : {"-j1", "-j2"}) {
      RunResult k2 = c.csdkit({"check", jobs, "csd", c.s.typed()});
      EXPECT_EQ(k2.status, 1);
      EXPECT_NE(k2.out.find(k.check_says), std::string::npos) << k2.out;
    }
    EXPECT_EQ(snapshot(c.s.image), before);
  }
}

TEST(CsdCommands, InstallerRefusesAFlippedFileAndKeepsTheOldOne) {
  CsdRun c;
  c.build();
  // LIMITS.H is the second entry of the list, so QCC.EXE has gone in before the installer reaches
  // the damaged file.
  flip_a_bit_that_still_decodes(c.s.csd / "QORCPP/INCLUDE/LIMITS.H");
  const std::string old_header = get(c.s.image / "QORCPP/INCLUDE/LIMITS.H");
  RunResult i = c.install();
  EXPECT_NE(i.out.find("An error occurred uncompressing file " + c.s.csd_dir() +
                       "\\QORCPP\\INCLUDE\\LIMITS.H\n" + kTerminated),
            std::string::npos)
      << i.out;
  // The damaged entry is refused before it is written, so the old header stays in the image.
  EXPECT_EQ(get(c.s.image / "QORCPP/INCLUDE/LIMITS.H"), old_header);
  // The entry before it went in, as a failure in the middle of the list leaves it.
  EXPECT_EQ(get(c.s.image / "QORCPP/BIN/QCC.EXE"), get(c.fresh / "QORCPP/BIN/QCC.EXE"));
  EXPECT_EQ(i.out.find("installed successfully"), std::string::npos);
}

TEST(CsdCommands, InstallerRefusesACopiedFileThatDoesNotMatchBeforeAnythingChanges) {
  CsdRun c;
  c.build();
  // The copied file is changed without being repacked, so only its hash in service.sha can show
  // it.
  put(c.s.csd / "SAMPLES/PROJECTS/HELLO.PRJ", "project tampered\n");
  const auto before = snapshot(c.s.image);
  RunResult i = c.install();
  EXPECT_NE(i.out.find("The file " + c.s.csd_dir() +
                       "\\SAMPLES\\PROJECTS\\HELLO.PRJ does not match the service.sha file\n" +
                       kTerminated),
            std::string::npos)
      << i.out;
  // The image is unchanged, so copied files are checked against service.sha before the first entry
  // is installed.
  EXPECT_EQ(snapshot(c.s.image), before);
}

// Every name under `dir` in lower case.
void lower_case_tree(const fs::path& dir) {
  std::vector<fs::path> paths;
  for (const auto& e : fs::recursive_directory_iterator(dir)) paths.push_back(e.path());
  // Reverse order puts every path after its children, since "QORCPP/BIN/QCC.EXE" sorts after
  // "QORCPP/BIN"; a file is then renamed while its folder still has the name recorded in the list.
  std::sort(paths.rbegin(), paths.rend());  // children before their folders
  for (const fs::path& p : paths) {
    std::string name = p.filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    // Only names that change are renamed, and parent_path is still the folder's original name,
    // because the folder itself comes later.
    if (name != p.filename().string()) fs::rename(p, p.parent_path() / name);
  }
}

TEST(CsdCommands, LowerCasedImageInstallsAndAnAmbiguousOneIsRefused) {
  CsdRun c;
  c.build();
  lower_case_tree(c.s.image);
  RunResult k = c.csdkit({"check", "csd", c.s.typed()});
  EXPECT_EQ(k.status, 0) << k.out;
  // check keeps the list's name and shows, in parentheses, the name the entry will replace in the
  // image.
  EXPECT_NE(k.out.find("  replace  QORCPP\\BIN\\QCC.EXE (as qorcpp/bin/qcc.exe)\n"),
            std::string::npos)
      << k.out;
  RunResult i = c.install();
  EXPECT_NE(i.out.find("About to install service level LCP005 over service level LCP003\n"),
            std::string::npos)
      << i.out;
  EXPECT_NE(i.out.find("installed successfully"), std::string::npos) << i.out << i.err;
  EXPECT_EQ(get(c.s.image / "qorcpp/bin/qcc.exe"), get(c.fresh / "QORCPP/BIN/QCC.EXE"));
  // A new entry has no file to match, so it is written under the list's own upper-case name inside
  // the existing lower-case folder.
  EXPECT_EQ(get(c.s.image / "qorcpp/include/new.h"), "<missing>");  // a new file keeps its name
  EXPECT_EQ(get(c.s.image / "qorcpp/include/NEW.H"), "#define NEW 1\n");
  EXPECT_EQ(get(c.s.image / "qorcpp/trivanos/trivanos.ct4"),
            get(c.fresh / "QORCPP/TRIVANOS/TRIVANOS.CT4"));
  // No upper-case folder tree is made beside the lower-case one.
  EXPECT_FALSE(fs::exists(c.s.image / "QORCPP"));

  // Two files that differ only in case: neither is chosen.
  CsdRun a;
  a.build();
  lower_case_tree(a.s.image);
  // "Qcc.exe" and "qcc.exe" both match the entry QORCPP\BIN\QCC.EXE when case is ignored, so
  // neither can be chosen.
  put(a.s.image / "qorcpp/bin/Qcc.exe", "another");
  const auto before = snapshot(a.s.image);
  RunResult ka = a.csdkit({"check", "csd", a.s.typed()});
  EXPECT_EQ(ka.status, 1);
  EXPECT_NE(ka.out.find("matches several names of the image that differ only in case"),
            std::string::npos)
      << ka.out;
  RunResult ia = a.install();
  EXPECT_NE(ia.out.find("The list entry QORCPP\\BIN\\QCC.EXE matches more than one file of the "
                        "image that differ only in case\n" +
                        std::string(kTerminated)),
            std::string::npos)
      << ia.out;
  // Both refusals come before any change: the image equals its snapshot bit for bit.
  EXPECT_EQ(snapshot(a.s.image), before);
}

TEST(CsdCommands, ParallelAndSequentialBuildsAreIdentical) {
  CsdRun c;
  for (const char* jobs : {"-j1", "-j2", "-j7"}) {
    // Three builds without base from the same tree, into csd-j1, csd-j2 and csd-j7.
    const RunResult r = c.csdkit({"build", jobs, "new", std::string("csd") + jobs});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Contents (by their hash, for readable failures) and stamps.
  auto summary = [&](const char* name) {
    // Each file becomes its path, a hash of its contents and its stamp, so a failure prints short
    // values instead of whole files.
    std::map<std::string, std::pair<std::size_t, std::int64_t>> files;
    for (const auto& [path, file] : snapshot(c.s.root() / name))
      files[path] = {std::hash<std::string>{}(file.first), file.second};
    return files;
  };
  const auto one = summary("csd-j1");
  EXPECT_EQ(summary("csd-j2"), one);
  EXPECT_EQ(summary("csd-j7"), one);
  // And the reports in list order, whatever the number of workers.
  EXPECT_EQ(c.csdkit({"list", "-j1", "csd-j1"}).out, c.csdkit({"list", "-j2", "csd-j1"}).out);
}

TEST(CsdCommands, BuildRefusesNamesTheInstallerCannotTakeAndMakesNothing) {
  struct Case {
    const char* file;
    const char* says;
  };
  // The long name is "QORCPP\BIN\" plus 74 characters, 85 in all, above the limit of 78; a file
  // named service.lst at the top of the tree would take the place of the CSD's own list.
  const Case cases[] = {
      {"QORCPP/BIN/TWO WORDS.EXE", "contains a blank"},
      {"QORCPP/BIN/A234567890123456789012345678901234567890123456789012345678901234567890.EXE",
       "is longer than 78 characters"},
      {"service.lst", "would be taken for the CSD's own service.lst"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    CsdRun c;
    put(c.fresh / k.file, "x");
    const RunResult r = c.csdkit({"build", "new", "csd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
    // A refused build leaves no CSD folder behind.
    EXPECT_FALSE(fs::exists(c.s.csd));
  }
  CsdRun c;
  fs::remove(c.fresh / "QORCPP/TRIVANOS/TRIVANOS.CT4");
  const RunResult r = c.csdkit({"build", "new", "csd"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not an acceptable level file"), std::string::npos) << r.err;
}

TEST(CsdCommands, LevelPrintsAndCopiesAtAnotherLevel) {
  CsdRun c;
  // Prints the level file's fields and writes a copy at LCP009 to copy.ct4, beneath the root.
  RunResult r = c.csdkit({"level", "new/QORCPP/TRIVANOS/TRIVANOS.CT4", "LCP009", "copy.ct4"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("level         LCP005\n"), std::string::npos) << r.out;
  const std::string a = get(c.fresh / "QORCPP/TRIVANOS/TRIVANOS.CT4");
  const std::string b = get(c.s.root() / "copy.ct4");
  ASSERT_EQ(a.size(), b.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i];
  // Only the level's last digit changes, so exactly one byte differs between the two files of
  // equal size.
  EXPECT_EQ(differ, 1u);  // "LCP005" -> "LCP009"
  RunResult shown = c.csdkit({"level", "copy.ct4"});
  EXPECT_NE(shown.out.find("level number  9\n"), std::string::npos) << shown.out;
  // Another series would not compare with the product's files.
  EXPECT_EQ(c.csdkit({"level", "copy.ct4", "XYZ010", "other.ct4"}).status, 1);
}

// The package step: check and test predict what csdinstall's last step
// needs, as csdinstall looks for it.
TEST(CsdCommands, TestAndCheckPredictThePackageStep) {
  struct Case {
    const char* what;
    // The change gets the run and a copy of its environment; test and check are then run with that
    // copy, so a changed PATH reaches both.
    std::function<void(CsdRun&, Environment&)> change;
    const char* test_says;   // "" when test passes
    const char* check_says;  // "" when check passes
  };
  const char* const no_full =
      "FULL.PKG: is not in the CSD, so the package file KELDO.PKG would not be updated";
  const char* const no_quilbex =
      "QUILBEX: is not found in an absolute folder of PATH (the installer looks nowhere else)";
  const Case cases[] = {
      {"everything there", [](CsdRun&, Environment&) {}, "", ""},
      {"FULL.PKG missing", [](CsdRun& c, Environment&) { fs::remove(c.s.csd / "FULL.PKG"); },
       no_full, no_full},
      {"KELDO.PKG missing from the image",
       [](CsdRun& c, Environment&) { fs::remove(c.s.image / "KELDO.PKG"); }, "",
       "KELDO.PKG: is not in the image, so the package file KELDO.PKG would not be updated"},
      {"a lower-cased image whose package file is keldo.pkg",
       [](CsdRun& c, Environment&) { lower_case_tree(c.s.image); }, "", ""},
      {"QUILBEX not on PATH", [](CsdRun&, Environment& env) { env["PATH"] = "/usr/bin:/bin"; },
       no_quilbex, no_quilbex},
      {"QUILBEX only in a relative PATH entry",
       [](CsdRun&, Environment& env) { env["PATH"] = "bin:/usr/bin:/bin"; }, no_quilbex,
       no_quilbex},
      {"QUILBEX only in the current folder (PATH ends in ':')",
       [](CsdRun& c, Environment& env) {
         fs::copy(c.s.bin / "QUILBEX", c.s.root() / "QUILBEX");
         env["PATH"] = "/usr/bin:/bin:";
       },
       no_quilbex, no_quilbex},
      {"an installed product without MORVEX",
       [](CsdRun& c, Environment& env) {
         fs::remove(c.s.bin / "MORVEX");
         // MORVEX is removed from the folder the other programs are found in, and ZANTOR is set to
         // the image's path with a trailing '/'.
         env["ZANTOR"] = c.s.image.string() + "/";
       },
       "MORVEX: is not found in an absolute folder of PATH",
       "MORVEX: is not found in an absolute folder of PATH"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CsdRun c;
    c.build();
    Environment env = c.s.environment();
    CsdRun& changed = c;
    k.change(changed, env);
    const RunResult t = run(CSDKIT_BIN, {"test", "csd"}, c.s.root(), env, "");
    const RunResult k2 = run(CSDKIT_BIN, {"check", "csd", c.s.typed()}, c.s.root(), env, "");
    // An empty test_says means test must pass; otherwise it must fail with that text.
    if (*k.test_says == '\0') {
      EXPECT_EQ(t.status, 0) << t.out;
    } else {
      EXPECT_EQ(t.status, 1);
      EXPECT_NE(t.out.find(k.test_says), std::string::npos) << t.out;
    }
    if (*k.check_says == '\0') {
      EXPECT_EQ(k2.status, 0) << k2.out;
      EXPECT_NE(k2.out.find("csdinstall would apply all"), std::string::npos) << k2.out;
    } else {
      EXPECT_EQ(k2.status, 1);
      // In check's output each failure is a line beginning "  FAIL     ", and the entries are
      // still reported as installable while the package file is not.
      EXPECT_NE(k2.out.find(std::string("  FAIL     ") + k.check_says), std::string::npos)
          << k2.out;
      EXPECT_NE(k2.out.find("csdinstall would install every entry, but not update the package "
                            "file"),
                std::string::npos)
          << k2.out;
    }
  }
}

// An output folder that is the CSD or inside it: the expansions would
// replace the packed files. Refused, and the CSD stays as it was.
TEST(CsdCommands, OutputFolderInsideTheCsdIsRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* cwd;  // beneath the scenario's root
    const char* says;
  };
  // Each form points into the CSD in another way: with or without a trailing '/', as "." from
  // inside the CSD, as a folder that does not yet exist, or through "..".
  const Case cases[] = {
      {{"extract", "csd", "csd"}, "", "is the CSD's folder or inside it"},
      {{"extract", "csd", "csd/"}, "", "is the CSD's folder or inside it"},
      {{"extract", ".", "."}, "csd", "is the CSD's folder or inside it"},
      {{"extract", "csd", "csd/QORCPP/out"}, "", "is the CSD's folder or inside it"},
      {{"extract", "csd", "./csd/../csd/new-folder"}, "", "is the CSD's folder or inside it"},
      {{"build", "new", "new/csd2"}, "", "lies inside the tree it would be made from"},
      {{"build", "--base", "image", "new", "image/csd2"},
       "",
       "lies inside the tree it would be made from"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[0] + " " + k.args[k.args.size() - 2] + " " + k.args.back());
    CsdRun c;
    c.build();
    const auto csd_before = snapshot(c.s.csd);
    const auto new_before = snapshot(c.fresh);
    // cwd is joined to the root, so an empty cwd runs from the root itself.
    const RunResult r = run(CSDKIT_BIN, k.args, c.s.root() / k.cwd, c.s.environment(), "");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
    // Neither the CSD nor the new tree changes, and neither of the named folders is made.
    EXPECT_EQ(snapshot(c.s.csd), csd_before);
    EXPECT_EQ(snapshot(c.fresh), new_before);
    EXPECT_FALSE(fs::exists(c.s.csd / "QORCPP/out"));
    EXPECT_FALSE(fs::exists(c.s.csd / "new-folder"));
  }
}

// Starts csdkit without waiting (standard output and error to /dev/null).
pid_t start_csdkit(const std::vector<std::string>& args, const fs::path& cwd,
                   const Environment& env) {
  // argv and the environment are built as strings before fork, so the child only changes folder,
  // redirects and calls execve.
  std::vector<std::string> strings = {CSDKIT_BIN};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<std::string> environment;
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // 126 when the folder cannot be entered and 127 when execve returns are the statuses waitpid
    // shows for a child that never ran csdkit.
    if (::chdir(cwd.c_str()) != 0) _exit(126);
    // The same descriptor serves as standard input, output and error, so the child reads nothing
    // and its output goes nowhere.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv, envp;
    for (std::string& a : strings) argv.push_back(a.data());
    for (std::string& e : environment) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// The hidden folders a build leaves beside its CSD.
std::vector<std::string> partial_folders(const fs::path& folder) {
  std::vector<std::string> found;
  // Matches names such as ".csd.partial-" followed by a process number, the form the stale and
  // live folders below are given.
  for (const std::string& name : names_in(folder))
    if (name.find(".partial-") != std::string::npos) found.push_back(name);
  return found;
}

// A signal that ends a build removes its partial folder (through the signal
// guard); a folder left by a build that was killed outright is swept by the
// next build, while one of a live process stays.
TEST(CsdCommands, BuildLeavesNoPartialFolderOnASignalAndSweepsStaleOnes) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    CsdRun c;
    // Enough to pack that the build is still at work when the signal comes.
    put(c.fresh / "QORCPP/BIN/BIG.BIN", program_bytes(9, 24 << 20));
    const pid_t pid = start_csdkit({"build", "-j1", "new", "csd"}, c.s.root(), c.s.environment());
    bool seen = false;
    // Polls up to 3000 times, 2 ms apart, about six seconds, until BIG.BIN shows in a partial
    // folder; the signal then comes in the middle of the build.
    for (int i = 0; i < 3000 && !seen; ++i) {
      for (const std::string& name : partial_folders(c.s.root()))
        seen = fs::exists(c.s.root() / name / "QORCPP/BIN/BIG.BIN");
      if (!seen) ::usleep(2000);
    }
    ASSERT_TRUE(seen) << "the build never started its partial folder";
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The child must end by that very signal, not by a normal exit, once its partial folder has
    // been removed.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    // No partial folder and no CSD remain after the signal.
    EXPECT_EQ(partial_folders(c.s.root()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(c.s.csd));
  }

  CsdRun c;
  // A process that has ended: its number names no process any more.
  const pid_t dead = ::fork();
  if (dead == 0) _exit(0);
  ::waitpid(dead, nullptr, 0);
  // The folder of the ended child is stale and must be swept; the one named after this test's own
  // process must stay.
  const fs::path stale = c.s.root() / (".csd.partial-" + std::to_string(dead));
  const fs::path live = c.s.root() / (".csd.partial-" + std::to_string(::getpid()));
  put(stale / "QORCPP/BIN/HALF.EXE", "half");
  put(live / "QORCPP/BIN/HALF.EXE", "half");
  // The sweep runs as part of a normal build, which must still succeed.
  c.build();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live / "QORCPP/BIN/HALF.EXE"));
}

// What each command says on a missing path, a long level file, a manifest
// that is not a file: the one line that names it, nothing stray.
TEST(CsdCommands, MessagesNameTheFaultOnceAndNothingStray) {
  struct Case {
    const char* what;
    std::function<void(CsdRun&)> prepare;
    std::vector<std::string> args;
    int status;
    // Whether a message goes to standard output or to standard error differs by command; list
    // writes to standard error with a "csdkit: list:" prefix, while test and check write to
    // standard output.
    const char* out_says;  // "" to check nothing
    const char* err_says;
    // check's output is counted for "FAIL"; -1 leaves the count unchecked.
    int fail_lines;  // -1: not counted
  };
  const Case cases[] = {
      {"list of a missing CSD",
       [](CsdRun&) {},
       {"list", "missing"},
       1,
       "",
       "csdkit: list: missing/: cannot be opened: No such file or directory\n",
       -1},
      {"test of a missing CSD",
       [](CsdRun&) {},
       {"test", "missing"},
       1,
       "missing/: cannot be opened: No such file or directory\n1 problem\n",
       "",
       -1},
      {"check against a missing image",
       [](CsdRun& c) { c.build(); },
       {"check", "csd", "/nonexistent/"},
       1,
       "  FAIL     /nonexistent/: cannot be opened: No such file or directory\n1 problem; "
       "csdinstall would change nothing\n",
       "",
       1},
      {"check of a missing CSD",
       [](CsdRun&) {},
       {"check", "missing", "image"},
       1,
       "  FAIL     missing/: cannot be opened",
       "",
       1},
      {"level of a missing file",
       [](CsdRun&) {},
       {"level", "missing.ct4"},
       1,
       "accepted      no: it is missing\n",
       "",
       -1},
      {"build from a missing tree",
       [](CsdRun&) {},
       {"build", "missing", "csd"},
       1,
       "",
       "not an acceptable level file: it is missing",
       -1},
      {"level of a 31 KB file",
       [](CsdRun& c) { put(c.s.root() / "big.ct4", std::string(31000, 'x')); },
       {"level", "big.ct4"},
       1,
       "size          31000 bytes\naccepted      no: it is longer than 1061 bytes\n",
       "",
       -1},
      {"a service.sha that is a folder",
       [](CsdRun& c) {
         c.build();
         fs::remove(c.s.csd / "service.sha");
         // A folder in place of service.sha is reported as a folder, not read.
         fs::create_directory(c.s.csd / "service.sha");
       },
       {"test", "csd"},
       1,
       "service.sha: is a folder, not a file\n",
       "",
       -1},
      {"a service.sha that is a link",
       [](CsdRun& c) {
         c.build();
         fs::rename(c.s.csd / "service.sha", c.s.root() / "elsewhere.sha");
         // A link to a real file is still refused; the commands do not follow it.
         fs::create_symlink(c.s.root() / "elsewhere.sha", c.s.csd / "service.sha");
       },
       {"test", "csd"},
       1,
       "service.sha: is a symbolic link, which is not followed\n",
       "",
       -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CsdRun c;
    k.prepare(c);
    const RunResult r = c.csdkit(k.args);
    EXPECT_EQ(r.status, k.status) << r.out << r.err;
    // find("") returns 0, not npos, so an empty expected text always passes; that is how "" means
    // nothing checked.
    EXPECT_NE(r.out.find(k.out_says), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(k.err_says), std::string::npos) << r.err;
    // "error occurred" is the installer's wording, which csdkit's messages must not show.
    EXPECT_EQ(r.err.find("error occurred"), std::string::npos) << r.err;
    if (k.fail_lines >= 0) {
      std::size_t fails = 0;
      // Each match moves the search one character on, so every "FAIL" is counted once.
      for (std::size_t at = 0; (at = r.out.find("FAIL", at)) != std::string::npos; ++at) ++fails;
      EXPECT_EQ(fails, static_cast<std::size_t>(k.fail_lines)) << r.out;
    }
  }
}

// -q quiets build and extract; -v gives test and check their summary line.
TEST(CsdCommands, QuietAndVerboseDoWhatTheManualSays) {
  CsdRun c;
  const RunResult quiet_build = c.csdkit({"build", "-q", "--base", "image", "new", "csd"});
  EXPECT_EQ(quiet_build.status, 0) << quiet_build.err;
  EXPECT_EQ(quiet_build.out, "");
  EXPECT_EQ(quiet_build.err, "");
  // The package file is put in by hand because this test builds directly instead of through
  // build().
  put(c.s.csd / "FULL.PKG", "full package\n");
  const RunResult quiet_extract = c.csdkit({"extract", "-q", "csd", "out"});
  EXPECT_EQ(quiet_extract.status, 0) << quiet_extract.err;
  EXPECT_EQ(quiet_extract.out, "");
  EXPECT_EQ(quiet_extract.err, "");
  EXPECT_TRUE(fs::exists(c.s.root() / "out/QORCPP/BIN/QCC.EXE"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"test", "-v", "csd"}, {"check", "-v", "csd", c.s.typed()}}) {
    SCOPED_TRACE(args[0]);
    const RunResult r = c.csdkit(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // rfind with position 0 tests that standard error starts with the prefix; "5 entries" is the
    // five-line list of a build with a base.
    EXPECT_EQ(r.err.rfind("csdkit: " + args[0] + ": 5 entries: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" -> "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("/s\n"), std::string::npos) << r.err;
  }
}

// Looking at a CSD changes nothing in it or in the image: not even the
// access times, which the installer hands on to the files it installs.
TEST(CsdCommands, TestListAndCheckLeaveAccessTimesAlone) {
  CsdRun c;
  c.build();
  const std::vector<fs::path> watched = {c.s.csd / "QORCPP/BIN/QCC.EXE",
                                         c.s.csd / "SAMPLES/PROJECTS/HELLO.PRJ",
                                         c.s.image / "QORCPP/TRIVANOS/TRIVANOS.CT4"};
  // An access time older than the write time: a read would move it even
  // where the file system keeps access times lazily.
  for (const fs::path& p : watched) {
    // The access time is set to second 12345 and the write time is left alone by UTIME_OMIT.
    struct timespec times[2] = {{12345, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"test", "csd"}, {"list", "csd"}, {"check", "csd", c.s.typed()}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(c.csdkit(args).status, 0);
    // After each command every watched file still shows access second 12345: no read reached them.
    for (const fs::path& p : watched) EXPECT_EQ(status_of(p).st_atim.tv_sec, 12345) << p;
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Under a memory limit the commands on a whole CSD end with at most one
// line on standard error, never two workers' lines run together, never an
// abort or "internal error" (a worker thread that cannot start means fewer
// workers).
TEST(CsdCommands, OutOfMemoryGivesOneClearLine) {
  CsdRun c;
  c.build();
  const std::vector<std::vector<std::string>> commands = {
      {"test", "-j4", "csd"},
      {"list", "-j4", "csd"},
      {"check", "-j4", "csd", c.s.typed()},
      {"extract", "-j4", "csd", "out"},
      {"build", "-j4", "new", "csd2"},
  };
  int out_of_memory_lines = 0;
  for (const std::vector<std::string>& args : commands) {
    // Fifteen limits, from 4000 to 60000 KiB in steps of 4000, for each of the five commands.
    for (long kib = 4000; kib <= 60000; kib += 4000) {
      SCOPED_TRACE(args[0] + " at " + std::to_string(kib) + " KiB");
      // Output from the previous run is removed, so extract and build always start with no output
      // folder.
      fs::remove_all(c.s.root() / "out");
      fs::remove_all(c.s.root() / "csd2");
      RunOptions limited;
      limited.address_space_kib = kib;
      limited.timeout_seconds = 60;
      const RunResult r = run(CSDKIT_BIN, args, c.s.root(), c.s.environment(), "", limited);
      EXPECT_EQ(r.signal, 0) << r.err;
      // Runs ending in 0 or 127 are not checked further; only other failures must keep to a single
      // line.
      if (r.status == 127 || r.status == 0) continue;
      EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
      // Two workers' messages run together would show as one "csdkit" prefix directly after
      // another.
      EXPECT_EQ(r.err.find("csdkitcsdkit"), std::string::npos) << r.err;
      // Counts runs whose output says out of memory, on either stream; one run is enough for the
      // final check.
      out_of_memory_lines += r.err.find("out of memory") != std::string::npos ||
                             r.out.find("out of memory") != std::string::npos;
    }
  }
  EXPECT_GT(out_of_memory_lines, 0) << "no limit reached the commands' own allocations";
}
#endif

}  // namespace
}  // namespace csdkit::installer_test
