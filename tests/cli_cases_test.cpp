// csdkit from the command line, one row per case: the arguments, what
// standard input holds, and the exit status, the exact bytes on standard
// output and the exact text on standard error that must come back. The
// rows run in a scratch folder of small fixtures; a row may also name a
// file that must exist afterwards with given contents, or must not exist.
//
// Beside the table: help and version are the same text however they are
// asked for, and every option a command's help shows is in the manual page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/scrambler.h"
#include "kit/installer_support.h"
#include "kit/test_support.h"

namespace csdkit {
namespace {

namespace fs = std::filesystem;
using installer_test::get;
using installer_test::put;
using installer_test::run;
using installer_test::RunResult;

// "abcabcabc" as a plain stream: three literals and a match.
const std::string kAbcPlain = {'S',    'A',    'I',    'S',    '6',    '0',   '\x12',
                               '\x1F', '\x45', '\xD1', '\xB0', '\x11', '\xF0'};
// Printed by verify after its ok lines whenever a stream was checked without --against; the rows
// with --against expect only their own line.
const char* const kNoCheckValue =
    "The SAIS60 format carries no check value: only the streams' structure was checked.\n"
    "Compare the bytes with an original with --against ORIGINAL.\n";
// What inspect prints for abc.sai or plain.sai after its file line: 13 packed over 9 expanded
// bytes gives the ratio 1.444, and 13 * 8 / 9 gives 11.56 bits per byte.
const char* const kAbcInspect =
    "parameter set   small (9600-byte history)\n"
    "packed bytes    13\n"
    "expanded bytes  9\n"
    "ratio           1.444 (11.56 bits per byte)\n"
    "tokens          3 literals, 1 matches, 0 phrases, 0 pairs, 0 resets\n"
    "stored blocks   0 (0 bytes)\n"
    "by token        0:1 1:0 2:0 3:0 4:0 5:0 6:3 7:0 8:0 9:0 10:0 11:0 12:0 13:0 14:1 15:0 "
    "16:0 17:0 18:0 19:0 20:0 21:0 22:0 23:0 24:0 25:0 26:0 27:0 28:0 29:0 30:0 31:0 32:0\n"
    "status          ok\n";

// Builds the two-line usage error: usage("", "no command given") gives "csdkit: no command given"
// then "Try 'csdkit help' for more information.", while a command such as expand is named in both
// lines.
std::string usage(const std::string& command, const std::string& line) {
  return "csdkit: " + (command.empty() ? "" : command + ": ") + line + "\nTry 'csdkit help" +
         (command.empty() ? "" : " " + command) + "' for more information.\n";
}

// The string is taken by value and that copy is scrambled in place, so kAbcPlain itself stays
// plain for the fixtures that need it.
std::string scrambled(std::string bytes, std::uint32_t seed) {
  scramble(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size(), seed);
  return bytes;
}

// The fixtures every row sees.
void make_fixtures(const fs::path& dir) {
  // abc.sai and -abc.sai are scrambled with the installer's seed, which expand uses when no --seed
  // is given; plain.sai reads only with --seed 0, and with the default seed it gives the wrong
  // magic the verify row expects.
  put(dir / "abc.sai", scrambled(kAbcPlain, INSTALLER_SEED));
  put(dir / "-abc.sai", scrambled(kAbcPlain, INSTALLER_SEED));
  put(dir / "plain.sai", kAbcPlain);
  // The first 9 of the 13 bytes: the stream stops before its end token, which the truncated row
  // expects.
  put(dir / "short.sai", kAbcPlain.substr(0, 9));
  put(dir / "text.txt", "hello world");
  put(dir / "abc.txt", "abcabcabc");
  // abd.txt, abcd.txt and ab.txt differ from abc.txt's text in a middle byte, by one extra byte,
  // and by being shorter, one for each verify row.
  put(dir / "abd.txt", "abcabdabc");
  put(dir / "abcd.txt", "abcabcabcd");
  put(dir / "ab.txt", "abcab");
  put(dir / "lines.txt", "one\ntwo\nthree\n");
  put(dir / "lines2.txt", "one\ntwo\nthrEe\n");
  put(dir / "lines3.txt", "one\ntwo\n");
  // A zero-length fixture, for the rows that expect "empty, not a SAIS60 stream" and for an empty
  // original under --against.
  put(dir / "empty", "");
  // old is the file that must survive refused or failed writes, and that -f must replace.
  put(dir / "old", "old contents");
  // dir exists so that a folder can be named both as source and as destination.
  fs::create_directory(dir / "dir");
  // lines.sai comes from the binary under test with --seed 0, so it is a plain stream; an ASSERT
  // here returns only from make_fixtures, leaving the test marked failed while its caller runs on.
  RunResult packed =
      run(CSDKIT_BIN, {"pack", "--seed", "0", "lines.txt", "lines.sai"}, dir, {}, "");
  ASSERT_EQ(packed.status, 0) << packed.err;
}

// A row of the table; file and contents have defaults, so rows that check no file end after err.
struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string stdin_file;  // fixture fed on standard input ("": nothing)
  int status;
  std::string out;
  std::string err;
  std::string file = "";                  // a file to look at afterwards...
  std::optional<std::string> contents{};  // ...its contents, or nullopt: it must not exist
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // Standard input and output, -c, and "--".
      {"expand to stdout", {"expand", "abc.sai", "-"}, "", 0, "abcabcabc", ""},
      {"expand stdin to stdout", {"expand", "-", "-"}, "abc.sai", 0, "abcabcabc", ""},
      {"expand -c", {"expand", "-c", "abc.sai"}, "", 0, "abcabcabc", ""},
      {"expand -c stdin", {"expand", "-c", "-"}, "abc.sai", 0, "abcabcabc", ""},
      {"expand stdin to a file", {"expand", "-", "out"}, "abc.sai", 0, "", "", "out", "abcabcabc"},
      {"expand plain with --seed=0",
       {"expand", "--seed=0", "-c", "plain.sai"},
       "",
       0,
       "abcabcabc",
       ""},
      {"grouped short options", {"expand", "-cq", "abc.sai"}, "", 0, "abcabcabc", ""},
      {"expand on one thread", {"expand", "-T", "1", "-c", "abc.sai"}, "", 0, "abcabcabc", ""},
      {"expand stdin on two threads",
       {"expand", "--threads=2", "-c", "-"},
       "abc.sai",
       0,
       "abcabcabc",
       ""},
      {"-- lets a name start with -", {"expand", "--", "-abc.sai", "-"}, "", 0, "abcabcabc", ""},
      {"-- makes --help a file name",
       {"expand", "--", "abc.sai", "--help"},
       "",
       0,
       "",
       "",
       "--help",
       "abcabcabc"},
      // Refused, the file unchanged (see csdkit_files_test.cpp).
      {"expand onto itself",
       {"expand", "--seed", "0", "plain.sai", "plain.sai"},
       "",
       1,
       "",
       "csdkit: expand: plain.sai: cannot write: Is the same file as the source\n"},
      {"pack stdin to stdout and back", {"pack", "-", "packed.sai"}, "text.txt", 0, "", ""},

      // Slips refused without -f: an existing destination, and packing what
      // is a stream already (plain, or scrambled with the seed): most
      // likely pack's operands swapped.
      {"expand keeps an existing file",
       {"expand", "abc.sai", "old"},
       "",
       1,
       "",
       "csdkit: expand: old: already exists; -f replaces it\n",
       "old",
       "old contents"},
      {"expand -f replaces it",
       {"expand", "-f", "abc.sai", "old"},
       "",
       0,
       "",
       "",
       "old",
       "abcabcabc"},
      {"pack keeps an existing file",
       {"pack", "text.txt", "old"},
       "",
       1,
       "",
       "csdkit: pack: old: already exists; -f replaces it\n",
       "old",
       "old contents"},
      {"pack with its operands swapped",
       {"pack", "abc.sai", "abc.txt"},
       "",
       1,
       "",
       "csdkit: pack: abc.sai: is a SAIS60 stream already; -f packs it all the same\n",
       "abc.txt",
       "abcabcabc"},
      {"pack of a plain stream",
       {"pack", "plain.sai", "new.sai"},
       "",
       1,
       "",
       "csdkit: pack: plain.sai: is a SAIS60 stream already; -f packs it all the same\n",
       "new.sai"},
      {"pack of a stream scrambled with --seed",
       {"pack", "--seed", "0", "lines.sai", "new.sai"},
       "",
       1,
       "",
       "csdkit: pack: lines.sai: is a SAIS60 stream already; -f packs it all the same\n",
       "new.sai"},
      {"pack of a stream on standard input",
       {"pack", "-c", "-"},
       "abc.sai",
       1,
       "",
       "csdkit: pack: standard input: is a SAIS60 stream already; -f packs it all the same\n"},
      {"pack -f packs a stream again", {"pack", "-f", "abc.sai", "twice.sai"}, "", 0, "", ""},
      {"an input shorter than the magic is packed", {"pack", "ab.txt", "ab.sai"}, "", 0, "", ""},

      // Failures: the file at fault and the system's reason, one line.
      {"full disk names the destination",
       {"expand", "abc.sai", "/dev/full"},
       "",
       1,
       "",
       "csdkit: expand: /dev/full: write failed: No space left on device\n"},
      {"directory as source",
       {"expand", "dir", "out"},
       "",
       1,
       "",
       "csdkit: expand: dir: cannot read: Is a directory\n",
       "out"},
      {"missing source",
       {"expand", "missing.sai", "out"},
       "",
       1,
       "",
       "csdkit: expand: missing.sai: cannot read: No such file or directory\n",
       "out"},
      {"empty source",
       {"expand", "empty", "out"},
       "",
       1,
       "",
       "csdkit: expand: empty: empty, not a SAIS60 stream\n",
       "out"},
      {"empty standard input",
       {"expand", "-c", "-"},
       "",
       1,
       "",
       "csdkit: expand: standard input: empty, not a SAIS60 stream\n"},
      {"destination in a missing folder",
       {"expand", "abc.sai", "newdir/"},
       "",
       1,
       "",
       "csdkit: expand: newdir/: cannot write: No such file or directory\n"},
      {"destination is a folder",
       {"expand", "abc.sai", "dir/"},
       "",
       1,
       "",
       "csdkit: expand: dir/: cannot write: Is a directory\n"},
      {"truncated stream keeps the old file",
       {"expand", "-f", "--seed", "0", "short.sai", "old"},
       "",
       1,
       "",
       "csdkit: expand: short.sai: truncated stream: the input ends before its end token\n",
       "old",
       "old contents"},
      {"not a stream",
       {"expand", "--seed", "0", "text.txt", "out"},
       "",
       1,
       "",
       "csdkit: expand: text.txt: not a SAIS60 stream (wrong magic)\n",
       "out"},
      {"the installer's seed by default",
       {"expand", "abc.sai", "out"},
       "",
       0,
       "",
       "",
       "out",
       "abcabcabc"},
      {"result codes only with -v",
       {"expand", "-v", "--seed", "0", "text.txt", "out"},
       "",
       1,
       "",
       "csdkit: expand: text.txt: not a SAIS60 stream (wrong magic) (result 4)\n"},
      {"pack: missing source",
       {"pack", "missing", "out"},
       "",
       1,
       "",
       "csdkit: pack: missing: cannot read: No such file or directory\n",
       "out"},
      {"pack: full disk",
       {"pack", "text.txt", "/dev/full"},
       "",
       1,
       "",
       "csdkit: pack: /dev/full: write failed: No space left on device\n"},

      // Usage errors: status 2, the command named, a pointer to its help.
      {"no command", {}, "", 2, "", usage("", "no command given")},
      {"unknown command", {"frobnicate"}, "", 2, "", usage("", "unknown command 'frobnicate'")},
      {"option before the command",
       {"-v", "expand"},
       "",
       2,
       "",
       usage("", "'-v' is not a command; options follow the command")},
      {"help for an unknown command",
       {"help", "frob"},
       "",
       2,
       "",
       usage("", "help: unknown command 'frob'")},
      {"one operand",
       {"expand", "abc.sai"},
       "",
       2,
       "",
       usage("expand", "needs SRC and DST (or -c SRC)")},
      {"-c and a destination",
       {"expand", "-c", "abc.sai", "out"},
       "",
       2,
       "",
       usage("expand", "too many arguments: 'out'")},
      {"-c without SRC", {"expand", "-c"}, "", 2, "", usage("expand", "with -c, needs SRC")},
      // Too many operands are called so, by every command.
      {"one operand too many",
       {"test", "csd", "out"},
       "",
       2,
       "",
       usage("test", "too many arguments: 'out'")},
      {"two operands too many",
       {"list", "csd", "a", "b"},
       "",
       2,
       "",
       usage("list", "too many arguments: 'a', 'b'")},
      {"pack with three operands",
       {"pack", "text.txt", "o", "p"},
       "",
       2,
       "",
       usage("pack", "too many arguments: 'p'"),
       "o"},
      {"level --new with three operands",
       {"level", "--new", "LCP001", "o", "p"},
       "",
       2,
       "",
       usage("level", "too many arguments: 'p'"),
       "o"},
      {"extract with three operands",
       {"extract", "a", "b", "c"},
       "",
       2,
       "",
       usage("extract", "too many arguments: 'c'")},
      {"help of two commands",
       {"help", "expand", "pack"},
       "",
       2,
       "",
       usage("", "help: too many arguments: 'pack'")},
      {"unknown long option",
       {"expand", "--fast", "abc.sai", "o"},
       "",
       2,
       "",
       usage("expand", "unknown option '--fast'")},
      {"unknown short option",
       {"expand", "-x", "abc.sai", "o"},
       "",
       2,
       "",
       usage("expand", "unknown option '-x'")},
      {"level 0",
       {"pack", "-0", "text.txt", "o"},
       "",
       2,
       "",
       usage("pack", "unknown option '-0': the level is one of -1 .. -9"),
       "o"},
      {"level 10 is not levels 1 and 0",
       {"pack", "-10", "text.txt", "o"},
       "",
       2,
       "",
       usage("pack", "unknown option '-10': the level is one of -1 .. -9"),
       "o"},
      {"the last level counts", {"pack", "-1", "-9", "ab.txt", "ab.sai"}, "", 0, "", ""},
      {"both parameter sets",
       {"pack", "--small", "--large", "text.txt", "o"},
       "",
       2,
       "",
       usage("pack", "'--small' and '--large' exclude each other"),
       "o"},
      {"three threads",
       {"verify", "-T", "3", "abc.sai"},
       "",
       2,
       "",
       usage("verify", "--threads needs 1 or 2, not '3'")},
      {"bad seed",
       {"expand", "--seed", "x1", "abc.sai", "o"},
       "",
       2,
       "",
       usage("expand",
             "--seed needs a number from 0 to 4294967295 (or 0x0 to 0xFFFFFFFF), not 'x1'")},
      {"seed too large",
       {"pack", "--seed=4294967296", "text.txt", "o"},
       "",
       2,
       "",
       usage("pack",
             "--seed needs a number from 0 to 4294967295 (or 0x0 to 0xFFFFFFFF), not "
             "'4294967296'"),
       "o"},
      {"missing value",
       {"expand", "abc.sai", "o", "--seed"},
       "",
       2,
       "",
       usage("expand", "option '--seed' needs a value (N)")},
      {"value for a flag",
       {"pack", "--stats=yes", "text.txt", "o"},
       "",
       2,
       "",
       usage("pack", "option '--stats' takes no value")},

      // inspect: several files, a block each; failures go on.
      {"inspect",
       {"inspect", "--seed", "0", "plain.sai"},
       "",
       0,
       std::string("file            plain.sai\n") + kAbcInspect,
       ""},
      {"inspect stdin",
       {"inspect", "-"},
       "abc.sai",
       0,
       std::string("file            standard input\n") + kAbcInspect,
       ""},
      {"inspect goes on after a failure",
       {"inspect", "--seed", "0", "empty", "plain.sai"},
       "",
       1,
       std::string("file            empty\nstatus          failed\n\nfile            plain.sai\n") +
           kAbcInspect,
       "csdkit: inspect: empty: empty, not a SAIS60 stream\n"},
      {"inspect needs a file", {"inspect"}, "", 2, "", usage("inspect", "needs at least one FILE")},

      // verify: structure only unless --against; offsets as cmp gives them.
      {"verify",
       {"verify", "abc.sai"},
       "",
       0,
       std::string("abc.sai: ok: a complete stream, 9 bytes expanded\n") + kNoCheckValue,
       ""},
      {"verify several files, one bad",
       {"verify", "abc.sai", "plain.sai", "-"},
       "abc.sai",
       1,
       std::string("abc.sai: ok: a complete stream, 9 bytes expanded\n"
                   "standard input: ok: a complete stream, 9 bytes expanded\n") +
           kNoCheckValue,
       "csdkit: verify: plain.sai: not a SAIS60 stream (wrong magic)\n"},
      {"verify -q", {"verify", "-q", "abc.sai"}, "", 0, "", ""},
      {"verify against the original",
       {"verify", "--against", "abc.txt", "abc.sai"},
       "",
       0,
       "abc.sai: ok: expands to abc.txt (9 bytes)\n",
       ""},
      {"verify against standard input",
       {"verify", "--against", "-", "abc.sai"},
       "abc.txt",
       0,
       "abc.sai: ok: expands to standard input (9 bytes)\n",
       ""},
      {"first difference counted from 1",
       {"verify", "--against", "abd.txt", "abc.sai"},
       "",
       1,
       "",
       "csdkit: verify: abc.sai: differs from abd.txt: byte 6, line 1\n"},
      {"difference on a later line",
       {"verify", "--seed", "0", "--against", "lines2.txt", "lines.sai"},
       "",
       1,
       "",
       "csdkit: verify: lines.sai: differs from lines2.txt: byte 12, line 3\n"},
      {"original longer",
       {"verify", "--against", "abcd.txt", "abc.sai"},
       "",
       1,
       "",
       "csdkit: verify: abc.sai: differs from abcd.txt: EOF on the expansion of abc.sai after "
       "byte 9, in line 1\n"},
      {"original shorter",
       {"verify", "--against", "ab.txt", "abc.sai"},
       "",
       1,
       "",
       "csdkit: verify: abc.sai: differs from ab.txt: EOF on ab.txt after byte 5, in line 1\n"},
      {"original ends at a line end",
       {"verify", "--seed", "0", "--against", "lines3.txt", "lines.sai"},
       "",
       1,
       "",
       "csdkit: verify: lines.sai: differs from lines3.txt: EOF on lines3.txt after byte 8, line "
       "2\n"},
      {"original empty",
       {"verify", "--against", "empty", "abc.sai"},
       "",
       1,
       "",
       "csdkit: verify: abc.sai: differs from empty: EOF on empty which is empty\n"},
      {"original missing",
       {"verify", "--against", "missing", "abc.sai"},
       "",
       1,
       "",
       "csdkit: verify: missing: cannot read: No such file or directory\n"},
      {"a second operand is not an original",
       {"verify", "--against", "abc.txt", "abc.sai", "abc.txt"},
       "",
       2,
       "",
       usage("verify", "too many arguments: 'abc.txt'")},
      {"standard input twice",
       {"verify", "--against", "-", "-"},
       "abc.sai",
       2,
       "",
       usage("verify", "standard input ('-') named more than once")},
  };
  // The reference stays valid after return because the table is static.
  return table;
}

// Every row gets a new scratch folder and fresh fixtures, so a row that replaces old or writes out
// cannot change what a later row sees.
TEST(CommandLineCases, EachRowGivesItsStatusOutputAndMessages) {
  for (const Case& c : cases()) {
    test::ScratchDir dir;
    make_fixtures(dir.path());
    // Standard input is read from the fixture once it exists; an empty stdin_file feeds no bytes
    // at all, which the empty standard input row relies on.
    const std::string input = c.stdin_file.empty() ? "" : get(dir.path() / c.stdin_file);
    RunResult r = run(CSDKIT_BIN, c.args, dir.path(), {}, input);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    // Standard output is compared byte for byte, so expand's output must carry no added newline.
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    // An empty file name skips the check; a row with a name but no contents asserts that the
    // command left nothing under that name, such as out after a failed expand.
    if (!c.file.empty()) {
      const fs::path file = dir.path() / c.file;
      if (c.contents) {
        EXPECT_EQ(get(file), *c.contents) << c.name;
      } else {
        // A row expecting nullopt fails if the command created the file at all, even with partial
        // contents.
        EXPECT_FALSE(fs::exists(file)) << c.name;
      }
    }
    // No temporary file is left behind, whatever happened.
    for (const auto& e : fs::directory_iterator(dir.path()))
      EXPECT_NE(e.path().filename().string().rfind(".csdkit-", 0), 0u)
          << c.name << ": " << e.path();
  }
}

// pack through pipes comes back through expand unchanged, with the
// installer's seed by default and with --seed 0 read as plain.
TEST(CommandLineCases, PackedStandardOutputExpandsBack) {
  // One folder serves both seeds: nothing is written to it, and all data goes through standard
  // input and output.
  test::ScratchDir dir;
  make_fixtures(dir.path());
  // First no seed arguments, so both sides use the installer's seed, then --seed 0; the same words
  // are appended to pack and to expand, so the two always agree.
  for (const std::vector<std::string>& seed :
       {std::vector<std::string>{}, std::vector<std::string>{"--seed", "0"}}) {
    std::vector<std::string> pack = {"pack", "-c", "-"};
    pack.insert(pack.end(), seed.begin(), seed.end());
    RunResult packed = run(CSDKIT_BIN, pack, dir.path(), {}, "lines of text\nlines of text\n");
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.err, "");
    std::vector<std::string> expand = {"expand", "-", "-"};
    expand.insert(expand.end(), seed.begin(), seed.end());
    // The packed bytes from standard output go straight to expand's standard input, so the round
    // trip touches no file.
    RunResult back = run(CSDKIT_BIN, expand, dir.path(), {}, packed.out);
    EXPECT_EQ(back.status, 0) << back.err;
    // The expanded text must equal the input exactly, trailing newline included.
    EXPECT_EQ(back.out, "lines of text\nlines of text\n");
  }
}

// level reads FILE from standard input and writes OUT to standard output
// when they are "-", as every file command does; a level file on standard
// output comes alone, and no file named "-" appears.
TEST(CommandLineCases, LevelTakesStandardInputAndOutput) {
  test::ScratchDir dir;
  // All calls share one folder, so level files written by one call are read by the next.
  auto csdkit = [&](const std::vector<std::string>& args, const std::string& input = "") {
    return run(CSDKIT_BIN, args, dir.path(), {}, input);
  };
  // LCP001 made on standard output must match, byte for byte, the same level made into file.ct4 on
  // the next line.
  const RunResult made = csdkit({"level", "--new", "LCP001", "-"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "");
  ASSERT_EQ(csdkit({"level", "--new", "LCP001", "file.ct4"}).status, 0);
  EXPECT_EQ(made.out, get(dir.path() / "file.ct4")) << "the same bytes as a file";

  const RunResult shown = csdkit({"level", "-"}, made.out);
  EXPECT_EQ(shown.status, 0) << shown.err;
  // The listing from standard input must equal the file's listing with the 8 characters at offset
  // 14, the length of file.ct4, replaced by "standard input".
  EXPECT_EQ(shown.out, csdkit({"level", "file.ct4"}).out.replace(14, 8, "standard input"));

  // copy.ct4, file.ct4 taken to LCP009, is the expected output of each case below.
  ASSERT_EQ(csdkit({"level", "file.ct4", "LCP009", "copy.ct4"}).status, 0);
  const std::string copy = get(dir.path() / "copy.ct4");
  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  // The same conversion written to standard output, once from the file and once from standard
  // input; each must produce copy.ct4's bytes and nothing on standard error.
  const Case cases[] = {
      {{"level", "file.ct4", "LCP009", "-"}, ""},
      {{"level", "-", "LCP009", "-"}, made.out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const RunResult r = csdkit(c.args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, copy);
  }
  // Reading from standard input into a named file reports that file in its output and writes the
  // same bytes as copy.ct4.
  const RunResult from_stdin = csdkit({"level", "-", "LCP009", "stdin.ct4"}, made.out);
  EXPECT_EQ(from_stdin.status, 0) << from_stdin.err;
  // find rather than equality: the report may hold other lines around the one checked.
  EXPECT_NE(from_stdin.out.find("written       stdin.ct4 at level LCP009\n"), std::string::npos)
      << from_stdin.out;
  EXPECT_EQ(get(dir.path() / "stdin.ct4"), copy);
  // No operand "-" in this test may be taken as a file name.
  EXPECT_FALSE(fs::exists(dir.path() / "-"));

  // Nine bytes that are not a level file fail with status 1 and put nothing on standard output, so
  // a failed copy leaves no partial level there.
  const RunResult not_level = csdkit({"level", "-", "LCP009", "-"}, "too short");
  EXPECT_EQ(not_level.status, 1);
  EXPECT_EQ(not_level.out, "");
  EXPECT_EQ(not_level.err, "csdkit: level: standard input: not a level file to copy\n");
}

// Runs in a new empty folder with no input and returns standard output; every help and version
// request must exit 0 with standard error empty.
std::string help_of(const std::vector<std::string>& args) {
  test::ScratchDir dir;
  RunResult r = run(CSDKIT_BIN, args, dir.path(), {}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  return r.out;
}

// The commands `csdkit --help` lists, read from its "commands:" block.
std::vector<std::string> listed_commands() {
  std::istringstream help(help_of({"--help"}));
  std::vector<std::string> names;
  bool in_list = false;
  // Takes the first word of each line after the "commands:" line, up to the first empty line; help
  // is left out because it is tested apart, with -h.
  for (std::string line; std::getline(help, line);) {
    if (line == "commands:") {
      in_list = true;
    } else if (in_list && line.empty()) {
      break;
    } else if (in_list) {
      std::istringstream words(line);
      std::string name;
      words >> name;
      if (name != "help") names.push_back(name);
    }
  }
  return names;
}

TEST(CommandLineCases, HelpIsTheSameHoweverAskedAndCoversEveryOption) {
  const std::vector<std::string> commands = listed_commands();
  // Vector equality, so the order of the list is checked as well as its members.
  ASSERT_EQ(commands, (std::vector<std::string>{"expand", "pack", "inspect", "verify", "list",
                                                "test", "extract", "check", "build", "level",
                                                "apply", "status", "rollback"}));
  // help with no command and -h must give the same text.
  EXPECT_EQ(help_of({"help"}), help_of({"-h"}));
  // The manual page is read from the source tree, at man/csdkit.1 under CSDKIT_SOURCE_DIR.
  std::ifstream page(std::string(CSDKIT_SOURCE_DIR) + "/man/csdkit.1");
  std::stringstream text;
  text << page.rdbuf();
  // roff writes a minus sign in an option as "\-".
  std::string manual;
  // Drops each backslash that comes before a minus and keeps the minus, so "\-T" in the page
  // becomes "-T" and can be matched against the help.
  for (std::size_t i = 0; i < text.str().size(); ++i)
    if (!(text.str()[i] == '\\' && i + 1 < text.str().size() && text.str()[i + 1] == '-'))
      manual += text.str()[i];
  // Each listed command is checked on its own: its help text, its line widths, the ways of asking
  // for it, and its place in the manual.
  for (const std::string& command : commands) {
    const std::string help = help_of({"help", command});
    // rfind at position 0 is a starts-with test: the help must begin "usage: csdkit", then the
    // command and a space.
    EXPECT_EQ(help.rfind("usage: csdkit " + command + " ", 0), 0u) << help;
    std::istringstream all_lines(help);
    for (std::string line; std::getline(all_lines, line);)
      EXPECT_LE(line.size(), 80u) << command << ": " << line;
    EXPECT_EQ(help_of({command, "--help"}), help) << command;
    // A help request still gives the help, with status 0, even with an unknown option after it.
    EXPECT_EQ(help_of({command, "-h", "--no-such-option"}), help) << command;
    // A command counts as documented when the page has ".B" followed by its name.
    EXPECT_NE(manual.find(".B " + command), std::string::npos) << command << " not in csdkit.1";
    // Every option the help lists is described in the manual page.
    std::istringstream lines(help.substr(help.find("options:\n")));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      for (std::string w; words >> w;) {
        // Each line is read word by word while words start with '-' and have at least two
        // characters; a trailing comma is removed, so "-T, --threads" checks both spellings.
        if (w.size() < 2 || w[0] != '-') break;
        if (w.back() == ',') w.pop_back();
        if (w == "..") continue;
        // A plain substring search over the whole page, so an option counts as described wherever
        // it appears.
        EXPECT_NE(manual.find(w), std::string::npos) << command << ": " << w << " not in csdkit.1";
      }
    }
  }
  // The version text must start with "csdkit " and come back unchanged when asked for through a
  // command.
  const std::string version = help_of({"--version"});
  EXPECT_EQ(version.rfind("csdkit ", 0), 0u);
  EXPECT_EQ(help_of({"verify", "--version"}), version);
}

}  // namespace
}  // namespace csdkit
