// The command interpreter: how a line is split, the built-in copy and erase
// (atomic, stamped, reported on failure), and programs started from PATH
// with exactly the words of the line, never through a shell.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "kit/installer_support.h"
#include "platform/command.h"

namespace csdkit::platform {
namespace {

namespace fs = std::filesystem;
using namespace installer_test;

// Only a space separates words: empty and all-blank lines give no words, runs of spaces collapse,
// and a tab, a semicolon, a pipe, $( ) and quotes all stay inside the word they are in.
TEST(CommandLine, SplitsAtBlanksOnly) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"MORVEX", {"MORVEX"}},
      {"copy a b", {"copy", "a", "b"}},
      {"  copy   a  b  ", {"copy", "a", "b"}},
      {"QUILBEX x:\\keldo\\KELDO.PKG FULL.PKG", {"QUILBEX", "x:\\keldo\\KELDO.PKG", "FULL.PKG"}},
      {"a;b|c $(d) \"e f\"", {"a;b|c", "$(d)", "\"e", "f\""}},  // nothing is special
      {"tab\tis\tpart", {"tab\tis\tpart"}},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE tags any failure with the input line, so a failing case names itself.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(split_command_line(c.line), c.words);
  }
}

class CommandTest : public testing::Test {
 protected:
  // Runs a line, returning what it printed on standard error.
  std::string run(const std::string& line, int* result = nullptr) {
    // Standard error is captured only around run_command, and the status is stored only when the
    // caller passes a pointer, so tests that check just the printed text can leave it out.
    testing::internal::CaptureStderr();
    int r = run_command(line);
    if (result != nullptr) *result = r;
    return testing::internal::GetCapturedStderr();
  }
  // Names are joined onto the tree's root, so every path a test hands to a command lies inside its
  // own temporary folder.
  std::string at(const std::string& name) const { return (dir.path() / name).string(); }
  // Each fixture instance owns one TempTree, so every test starts from its own fresh folder.
  TempTree dir;
};

// The destination starts with other contents and mode 0640; afterwards it must hold the source's
// bytes and its stamp 1000000000 but still be 0640, with nothing printed, status 0, and the source
// unchanged.
TEST_F(CommandTest, CopyReplacesTheDestinationAndKeepsTheSourcesStampsAndItsPermissions) {
  put(at("a"), "new contents");
  set_mtime(at("a"), 1000000000);
  put(at("b"), "old");
  ::chmod(at("b").c_str(), 0640);
  int result = -1;
  EXPECT_EQ(run("copy " + at("a") + " " + at("b"), &result), "");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(get(at("b")), "new contents");
  EXPECT_EQ(mtime_of(at("b")), 1000000000);
  struct stat s {};
  ::stat(at("b").c_str(), &s);
  // Masking with 07777 keeps the permission and special bits and drops the file-type bits of
  // st_mode.
  EXPECT_EQ(s.st_mode & 07777, 0640u);
  EXPECT_EQ(get(at("a")), "new contents");
}

// Both paths use backslashes inside the tree, and the destination file does not exist beforehand,
// only its folder.
TEST_F(CommandTest, CopyTakesBackslashPathsAndCreatesANewFile) {
  put(at("csd/SUB/a"), std::string(200000, 'x'));
  fs::create_directories(at("image/SUB"));
  EXPECT_EQ(run("copy " + at("csd\\SUB\\a") + " " + at("image\\SUB\\a")), "");
  EXPECT_EQ(get(at("image/SUB/a")), std::string(200000, 'x'));
}

// Each message names the path at fault: the source when it is missing or a folder, the destination
// when its folder is missing or it is a folder; a wrong number of words gives the usage line
// instead.
TEST_F(CommandTest, AFailingCopyIsReportedAndLeavesTheDestination) {
  put(at("a"), "new");
  put(at("b"), "old");
  fs::create_directories(at("folder"));
  struct Case {
    std::string line;
    std::string err;
  };
  const Case cases[] = {
      {"copy " + at("missing") + " " + at("b"),
       "copy: " + at("missing") + ": No such file or directory\n"},
      {"copy " + at("folder") + " " + at("b"), "copy: " + at("folder") + ": Is a directory\n"},
      {"copy " + at("a") + " " + at("nowhere/b"),
       "copy: " + at("nowhere/b") + ": No such file or directory\n"},
      {"copy " + at("a") + " " + at("folder"), "copy: " + at("folder") + ": Is a directory\n"},
      {"copy " + at("a"), "copy: usage: copy SOURCE DESTINATION\n"},
      {"copy " + at("a") + " " + at("b") + " extra", "copy: usage: copy SOURCE DESTINATION\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    int result = 0;
    EXPECT_EQ(run(c.line, &result), c.err);
    EXPECT_NE(result, 0);
    // After every failure b still holds "old" and the folder stays empty, so a copy onto a folder
    // never drops a file inside it.
    EXPECT_EQ(get(at("b")), "old");
    EXPECT_TRUE(fs::is_empty(at("folder")));
  }
  // No name starting ".csdkit-" may be left in the tree's root after all the failures.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().rfind(".csdkit-", 0), std::string::npos);
}

// The second erase of the same file must fail with the ENOENT text, and two operands give the
// usage line even when both name an existing file, which is then kept.
TEST_F(CommandTest, EraseDeletesOneFile) {
  put(at("a"), "x");
  put(at("b"), "y");
  int result = -1;
  EXPECT_EQ(run("erase " + at("a"), &result), "");
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(fs::exists(at("a")));
  EXPECT_EQ(run("erase " + at("a"), &result),
            "erase: " + at("a") + ": No such file or directory\n");
  EXPECT_NE(result, 0);
  EXPECT_EQ(run("erase " + at("b") + " " + at("b")), "erase: usage: erase FILE\n");
  EXPECT_TRUE(fs::exists(at("b")));
}

// A program on PATH that records its arguments, one per line.
class ProgramTest : public CommandTest {
 protected:
  // RECORD writes each argument on its own line to a file beside itself ("$0.args"), so a test can
  // read back exactly the words the program received.
  void SetUp() override {
    put(at("bin/RECORD"),
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n");
    fs::permissions(at("bin/RECORD"), fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    // An unset PATH is saved as the empty string, so TearDown sets PATH to "" rather than
    // unsetting it.
    saved_path = path != nullptr ? path : "";
    ::setenv("PATH", (at("bin") + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path.c_str(), 1); }
  std::string saved_path;
};

// The double space makes no empty argument, and ";", "$(" and ")" arrive as plain characters in
// three words; the missing "pwned" file shows no shell read the line.
TEST_F(ProgramTest, StartsTheProgramWithTheWordsOfTheLine) {
  int result = -1;
  EXPECT_EQ(run("RECORD x:\\keldo\\KELDO.PKG  FULL.PKG;$(touch " + at("pwned") + ")", &result), "");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(get(at("bin/RECORD.args")),
            "x:\\keldo\\KELDO.PKG\nFULL.PKG;$(touch\n" + at("pwned") + ")\n");
  EXPECT_FALSE(fs::exists(at("pwned")));
}

// A program not on PATH gives one line with the word, "cannot start" and the system's error text,
// plus a nonzero status.
TEST_F(ProgramTest, AProgramNotOnPathIsReported) {
  int result = 0;
  EXPECT_EQ(run("NOSUCHPROGRAM a b", &result),
            "NOSUCHPROGRAM: cannot start: No such file or directory\n");
  EXPECT_NE(result, 0);
}

// Exit status 3 must come back as a nonzero result; the exact value is not fixed, and nothing is
// printed.
TEST_F(ProgramTest, AProgramsFailureIsItsResult) {
  put(at("bin/FAIL"), "#!/bin/sh\nexit 3\n");
  fs::permissions(at("bin/FAIL"), fs::perms::owner_all);
  int result = 0;
  EXPECT_EQ(run("FAIL", &result), "");
  EXPECT_NE(result, 0);
}

}  // namespace
}  // namespace csdkit::platform
