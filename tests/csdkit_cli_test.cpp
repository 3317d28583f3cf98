// csdkit expand, inspect and verify from the command line: exit statuses,
// the one-line error naming each cause, and what inspect reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/scrambler.h"
#include "kit/installer_support.h"
#include "kit/test_support.h"

namespace csdkit {
namespace {

using installer_test::run;
using installer_test::RunResult;
using test::Bytes;

// Written as-is, the tests read it with --seed 0 and expect it to expand to the nine bytes
// "abcabcabc"; its first nine bytes alone make the truncated stream used below.
const Bytes kAbc = {0x53, 0x41, 0x49, 0x53, 0x36, 0x30, 0x12, 0x1F, 0x45, 0xD1, 0xB0, 0x11, 0xF0};

// Runs csdkit in the scratch directory with an empty environment and empty input, so relative
// names like "abc.sai" and "o" resolve inside that directory.
RunResult csdkit_cli(const std::vector<std::string>& args, const test::ScratchDir& dir) {
  return run(CSDKIT_BIN, args, dir.path(), {}, "");
}

// Counts newline bytes, so a message without a final '\n' counts as zero lines, not one.
int lines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

TEST(CsdkitExpand, DefaultSeedIsTheInstallers) {
  test::ScratchDir dir;
  Bytes s = kAbc;
  // Scrambling with INSTALLER_SEED lets expand without --seed read the file; the later run with
  // --seed 0 reads the same bytes as plain and must fail.
  scramble(s.data(), s.size(), INSTALLER_SEED);
  test::write_file(dir.file("abc.sai"), s);
  RunResult r = csdkit_cli({"expand", "abc.sai", "abc.txt"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::read_file(dir.file("abc.txt")), test::bytes_of("abcabcabc"));
  // The same file read as plain is not a stream.
  r = csdkit_cli({"expand", "--seed", "0", "abc.sai", "x"}, dir);
  EXPECT_NE(r.status, 0);
}

// Status 1 marks a failure while reading or writing a stream, and status 2 a usage error; only
// status-1 cases must give exactly one line on stderr.
TEST(CsdkitExpand, EachFailureGivesOneLineNamingItsCause) {
  test::ScratchDir dir;
  test::write_file(dir.file("abc.sai"), kAbc);
  // Keeps 9 of the 13 bytes, so expand runs out of input and reports "truncated".
  test::write_file(dir.file("short.sai"), Bytes(kAbc.begin(), kAbc.begin() + 9));
  test::write_file(dir.file("text.txt"), test::bytes_of("hello world"));
  struct Case {
    std::vector<std::string> args;
    const char* expect;
    int status;
  } cases[] = {
      {{"expand", "--seed", "0", "missing.sai", "o"}, "cannot open source", 1},
      {{"expand", "--seed", "0", "abc.sai", "no/such/dir/o"}, "cannot create destination", 1},
      {{"expand", "--seed", "0", "short.sai", "o"}, "truncated", 1},
      {{"expand", "--seed", "0", "text.txt", "o"}, "not a SAIS60 stream", 1},
      {{"expand", "--seed", "x1", "abc.sai", "o"}, "--seed", 2},
      {{"expand", "--seed", "4294967296", "abc.sai", "o"}, "--seed", 2},
      {{"expand", "abc.sai"}, "needs SRC and DST", 2},
      {{"expand", "--fast", "abc.sai", "o"}, "unknown option", 2},
      {{"frobnicate"}, "unknown command", 2},
  };
  for (const Case& c : cases) {
    RunResult r = csdkit_cli(c.args, dir);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.expect;
    // Only a substring is checked, so each message may carry more text, such as the file name,
    // around its cause.
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
    if (c.status == 1) {
      EXPECT_EQ(lines(r.err), 1) << r.err;
    }
  }
}

// A failed expand leaves an existing destination as it was and no
// temporary file.
TEST(CsdkitExpand, DestinationIsReplacedOnlyOnSuccess) {
  test::ScratchDir dir;
  test::write_file(dir.file("short.sai"), Bytes(kAbc.begin(), kAbc.begin() + 9));
  test::write_file(dir.file("old"), test::bytes_of("old contents"));
  RunResult r = csdkit_cli({"expand", "--seed", "0", "short.sai", "old"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(test::read_file(dir.file("old")), test::bytes_of("old contents"));

  std::size_t entries = 0;
  // Counts every entry left in the directory; anything beyond the two files written above, such as
  // a leftover temporary file, makes the count exceed 2.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.exists();
  EXPECT_EQ(entries, 2u);  // short.sai, old
}

TEST(CsdkitExpand, HelpAndVersion) {
  test::ScratchDir dir;
  RunResult h = csdkit_cli({"--help"}, dir);
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.out.find("expand"), std::string::npos);
  EXPECT_NE(h.out.find("pack"), std::string::npos);
  RunResult v = csdkit_cli({"--version"}, dir);
  EXPECT_EQ(v.status, 0);
  // rfind with position 0 matches only at the start, so this checks that the output begins with
  // "csdkit ".
  EXPECT_EQ(v.out.rfind("csdkit ", 0), 0u);
}

TEST(CsdkitInspectVerify, ReportAndCompare) {
  test::ScratchDir dir;
  test::write_file(dir.file("abc.sai"), kAbc);
  test::write_file(dir.file("abc.txt"), test::bytes_of("abcabcabc"));
  test::write_file(dir.file("abd.txt"), test::bytes_of("abcabdabc"));

  RunResult i = csdkit_cli({"inspect", "--seed", "0", "abc.sai"}, dir);
  EXPECT_EQ(i.status, 0) << i.err;
  EXPECT_NE(i.out.find("small"), std::string::npos) << i.out;
  EXPECT_NE(i.out.find("expanded bytes  9"), std::string::npos) << i.out;
  EXPECT_NE(i.out.find("3 literals, 1 matches"), std::string::npos) << i.out;

  EXPECT_EQ(csdkit_cli({"verify", "--seed", "0", "abc.sai"}, dir).status, 0);
  EXPECT_EQ(csdkit_cli({"verify", "--seed", "0", "abc.sai", "abc.txt"}, dir).status, 0);
  RunResult bad = csdkit_cli({"verify", "--seed", "0", "abc.sai", "abd.txt"}, dir);
  EXPECT_EQ(bad.status, 1);
  // "abcabcabc" and "abcabdabc" first differ at zero-based index 5 ('c' against 'd'), which is the
  // byte the message must name.
  EXPECT_NE(bad.err.find("first difference at byte 5"), std::string::npos) << bad.err;
  // With no --seed the installer seed is used, and the plain file written above is then not a
  // valid stream.
  EXPECT_EQ(csdkit_cli({"verify", "abc.sai"}, dir).status, 1);  // wrong seed
  EXPECT_EQ(csdkit_cli({"inspect", "--seed", "0", "missing"}, dir).status, 1);
}

}  // namespace
}  // namespace csdkit
