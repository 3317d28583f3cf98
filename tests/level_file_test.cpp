// The level files: reading them within their size limits, comparing two of
// them field by field and number by number (from files and from memory), and
// the writer that makes them.
#include "installer/level_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <span>

#include "installer/level_file_writer.h"
#include "kit/installer_support.h"
#include "platform/file_io.h"

namespace csdkit::installer {
namespace {

namespace fs = std::filesystem;
using installer_test::put;
using installer_test::TempTree;

std::string as_string(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

struct Compared {
  LevelCompare result;
  std::string new_level;
  std::string installed_level;
  std::string err;
};

// Writes both files into a scratch tree and compares them through compare_levels, capturing what
// it prints on standard error. It then checks that compare_level_contents, given the same bytes,
// agrees on the result and on both level texts.
Compared compare_files(const std::string& csd_bytes, const std::string& installed_bytes) {
  TempTree dir;
  const fs::path csd = dir.path() / "csd.ct4";
  const fs::path installed = dir.path() / "installed.ct4";
  put(csd, csd_bytes);
  put(installed, installed_bytes);
  Compared c;
  testing::internal::CaptureStderr();
  c.result = compare_levels(csd.c_str(), installed.c_str(), c.new_level, c.installed_level);
  c.err = testing::internal::GetCapturedStderr();

  // The same contents compared in memory give the same answer.
  Compared m;
  const auto span_of = [](const std::string& s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  m.result = compare_level_contents(span_of(csd_bytes), span_of(installed_bytes), m.new_level,
                                    m.installed_level);
  EXPECT_EQ(m.result, c.result);
  EXPECT_EQ(m.new_level, c.new_level);
  EXPECT_EQ(m.installed_level, c.installed_level);
  return c;
}

// Every field except the level keeps its default, so two such files differ only in their level.
LevelFileFields with_level(const std::string& level) {
  LevelFileFields f;
  f.level = level;
  return f;
}

TEST(LevelCompare, OrdersLevelsOfTheSameProduct) {
  struct Case {
    std::string csd;
    std::string installed;
    LevelCompare expected;
  };
  // Only the first six characters are read. The first three must match, and the rest is parsed as
  // a number. So LCP100 over LCP99 compares 100 with 99 and is newer, although as text "1" sorts
  // before "9".
  const Case cases[] = {
      {"LCP005", "LCP005", LEVEL_SAME},
      {"LCP006", "LCP005", LEVEL_NEWER},
      {"LCP004", "LCP005", LEVEL_OLDER},
      {"LCP100", "LCP099", LEVEL_NEWER},  // as integers, not as text
      {"LCP100", "LCP99", LEVEL_NEWER},
      {"LCP99", "LCP100", LEVEL_OLDER},
      {"LCP005AB", "LCP005XY", LEVEL_SAME},  // the field's last two bytes are not read
      {"LCP12345", "LCP123", LEVEL_SAME},    // nor is anything past six characters
      {"LCP 12", "LCP011", LEVEL_NEWER},     // white space before the number
      {"LCP-01", "LCP000", LEVEL_OLDER},     // a sign belongs to the number
      {"LCP+02", "LCP001", LEVEL_NEWER},
      {"LCP", "LCP", LEVEL_UNKNOWN},  // no number
      {"LC", "LC", LEVEL_UNKNOWN},
      {"", "", LEVEL_UNKNOWN},
      {"LCPabc", "LCP001", LEVEL_UNKNOWN},
      {"LCP001", "LCP-", LEVEL_UNKNOWN},
      {"LCQ005", "LCP003", LEVEL_UNKNOWN},  // first three characters differ
      {std::string("LCP1\0\0", 6), "LCP001", LEVEL_SAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.csd + " over " + c.installed);
    Compared got = compare_files(as_string(build_level_file(with_level(c.csd))),
                                 as_string(build_level_file(with_level(c.installed))));
    EXPECT_EQ(got.result, c.expected);
    // c_str() cuts the expected text at its first NUL, so the expected texts for "LCP1\0\0" are
    // "LCP1" and "LCP001".
    EXPECT_EQ(got.new_level, c.csd.substr(0, 6).c_str());
    EXPECT_EQ(got.installed_level, c.installed.substr(0, 6).c_str());
  }
}

TEST(LevelCompare, AnyDifferentIdentityFieldIsUnknown) {
  // Each change flips one bit of a single identity field. Without a change, LCP001 over LCP003
  // would be LEVEL_OLDER, so LEVEL_UNKNOWN shows the identity is checked before the numbers.
  const std::function<void(LevelFileFields&)> changes[] = {
      [](LevelFileFields& f) { f.identity16 ^= 0x0100; },
      [](LevelFileFields& f) { f.identity16 ^= 0x0001; },
      [](LevelFileFields& f) { f.identity_bytes[0] ^= 1; },
      [](LevelFileFields& f) { f.identity_bytes[1] ^= 1; },
      [](LevelFileFields& f) { f.identity_bytes[2] ^= 1; },
      [](LevelFileFields& f) { f.identity_tail[0] ^= 1; },
      [](LevelFileFields& f) { f.identity_tail[8] ^= 1; },
  };
  int n = 0;
  for (const auto& change : changes) {
    SCOPED_TRACE(n++);
    LevelFileFields other = with_level("LCP003");
    change(other);
    // A CSD for another product is never "older": it is not comparable.
    Compared got = compare_files(as_string(build_level_file(with_level("LCP001"))),
                                 as_string(build_level_file(other)));
    EXPECT_EQ(got.result, LEVEL_UNKNOWN);
  }
}

// The description, record offset and file size all differ, yet 4 over 3 is still compared and
// found newer.
TEST(LevelCompare, FieldsTheInstallerDoesNotReadMayDiffer) {
  LevelFileFields other = with_level("LCP003");
  other.description = "another text";
  other.record_offset = 200;
  other.file_size = 400;
  Compared got = compare_files(as_string(build_level_file(with_level("LCP004"))),
                               as_string(build_level_file(other)));
  EXPECT_EQ(got.result, LEVEL_NEWER);
}

// Sizes and record placement of the installed file; the CSD's is good.
TEST(LevelCompare, AcceptsOnlyFilesWithinTheSizeLimitsAndARecordInside) {
  // Builds a level file with the given total size and record position, so the size limits and
  // record bounds can be probed one byte at a time.
  auto sized = [](std::size_t size, std::uint32_t record_offset) {
    LevelFileFields f = with_level("LCP001");
    f.file_size = size;
    f.record_offset = record_offset;
    return as_string(build_level_file(f));
  };
  auto moved_record = [](std::uint32_t offset) {
    std::string bytes = as_string(build_level_file(with_level("LCP001")));
    // The test treats bytes 33 to 36 as the record offset, little-endian, and overwrites them
    // without changing the file's size.
    for (int i = 0; i < 4; ++i) bytes[33 + i] = static_cast<char>(offset >> (8 * i));
    return bytes;
  };
  struct Case {
    const char* name;
    std::string installed;
    LevelCompare expected;
  };
  // The accepted sizes run from 166 to 1061 bytes, and the record is 112 bytes long. For example,
  // offset 88 plus 112 ends exactly at 200. At offset 0xFFFFFFFF, adding 112 in 32 bits would wrap
  // to 111, and the file must still be refused.
  const Case cases[] = {
      {"165 bytes", std::string(sized(166, 54), 0, 165), LEVEL_UNKNOWN},
      {"166 bytes", sized(166, 54), LEVEL_NEWER},
      {"1061 bytes", sized(1061, 949), LEVEL_NEWER},
      {"1062 bytes", sized(1062, 949), LEVEL_UNKNOWN},
      {"the record ends at the end", sized(200, 200 - 112), LEVEL_NEWER},
      {"the record runs one byte past the end", std::string(sized(201, 201 - 112), 0, 200),
       LEVEL_UNKNOWN},
      {"the record offset at its maximum", moved_record(0xFFFFFFFF), LEVEL_UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Compared got = compare_files(as_string(build_level_file(with_level("LCP002"))), c.installed);
    EXPECT_EQ(got.result, c.expected);
  }
}

// The 100-byte CSD file is below the 166-byte minimum. Because standard error stays empty, the
// installed path, which does not exist, was never opened. Both level texts are cleared from
// "stale" to empty.
TEST(LevelCompare, ARefusedCsdFileLeavesTheInstalledOneUnopened) {
  TempTree dir;
  const fs::path csd = dir.path() / "csd.ct4";
  put(csd, std::string(100, 'x'));
  std::string new_level = "stale";
  std::string installed_level = "stale";
  testing::internal::CaptureStderr();
  LevelCompare result =
      compare_levels(csd.c_str(), (dir.path() / "missing").c_str(), new_level, installed_level);
  // Opening the missing file would have reported an error.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(result, LEVEL_UNKNOWN);
  EXPECT_EQ(new_level, "");
  EXPECT_EQ(installed_level, "");
}

TEST(LevelCompare, AMissingFileIsReportedOnStandardError) {
  TempTree dir;
  Compared got;
  std::string a, b;
  testing::internal::CaptureStderr();
  // The second path is never looked at, because the first file fails to open and is reported in
  // the form "error occurred: " plus the system's message.
  got.result = compare_levels((dir.path() / "missing").c_str(), "unused", a, b);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error occurred: No such file or directory\n");
  EXPECT_EQ(got.result, LEVEL_UNKNOWN);
}

// Failures of the low-level calls, injected through the file table.
TEST(ReadLevelFile, AFailingReadOrCloseFailsAndLeavesTheLengthAlone) {
  struct Case {
    const char* name;
    platform::FileOps ops;
  };
  // Each table is a copy of the POSIX one with one call replaced. failing_close still closes the
  // real handle before reporting -1.
  platform::FileOps failing_read = platform::posix_file_ops();
  failing_read.read = [](int, void*, std::size_t) -> long { return -1; };
  platform::FileOps failing_close = platform::posix_file_ops();
  failing_close.close = [](int handle) {
    platform::posix_file_ops().close(handle);
    return -1;
  };
  TempTree dir;
  const fs::path file = dir.path() / "level.ct4";
  put(file, as_string(build_level_file(with_level("LCP001"))));
  for (const Case& c : {Case{"read", failing_read}, Case{"close", failing_close}}) {
    SCOPED_TRACE(c.name);
    std::uint8_t buffer[LEVEL_FILE_MAX];
    int length = LEVEL_FILE_MAX;
    int result;
    {
      // The replaced table is in effect only inside these braces, so the checks below and the next
      // case run with the normal calls.
      platform::FileOpsScope faults(c.ops);
      result = read_level_file(file.c_str(), buffer, length);
    }
    EXPECT_EQ(result, -1);
    // On failure, `length` still holds the buffer capacity passed in, not a partial count.
    EXPECT_EQ(length, LEVEL_FILE_MAX);
  }
}

TEST(ReadLevelFile, ReadsUpToTheBufferAndRefusesMore) {
  TempTree dir;
  // `length` goes in as the buffer's capacity. Files up to that size, including an empty one and
  // one exactly LEVEL_FILE_MAX long, are read whole and `length` becomes their size. One byte more
  // is refused and `length` is left alone.
  for (int size : {0, 166, LEVEL_FILE_MAX, LEVEL_FILE_MAX + 1, LEVEL_FILE_MAX + 10}) {
    SCOPED_TRACE(size);
    const fs::path file = dir.path() / "level.ct4";
    put(file, std::string(static_cast<std::size_t>(size), 'x'));
    std::uint8_t buffer[LEVEL_FILE_MAX];
    int length = LEVEL_FILE_MAX;
    int result = read_level_file(file.c_str(), buffer, length);
    if (size <= LEVEL_FILE_MAX) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(length, size);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(length, LEVEL_FILE_MAX);
    }
  }
}

TEST(ParseLevelNumber, ReadsWhatFollowsTheFirstThreeCharacters) {
  struct Case {
    const char* text;
    std::optional<int> number;
  };
  // The first three characters are skipped whatever they are. Then come optional white space, an
  // optional sign and digits, and trailing text is ignored. Parsing fails with no digits, with a
  // blank after the sign, or with a value outside int's range, such as 2147483648.
  const Case cases[] = {
      {"ABC1", 1},
      {"ABC007", 7},
      {"   12", 12},  // the three skipped characters may be blanks
      {"ABC \t\n-3", -3},
      {"ABC+4", 4},
      {"ABC12x", 12},
      {"ABC2147483647", INT_MAX},
      {"ABC-2147483648", INT_MIN},
      {"ABC", std::nullopt},
      {"AB", std::nullopt},
      {"ABCx1", std::nullopt},
      {"ABC-", std::nullopt},
      {"ABC+ 1", std::nullopt},
      {"ABC2147483648", std::nullopt},  // too large for an int
      {"ABC-2147483649", std::nullopt},
      {"ABC99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The sentinel is only compared when parsing should succeed; what `number` holds after a
    // failure is not checked.
    int number = 12345;
    bool ok = parse_level_number(c.text, number);
    EXPECT_EQ(ok, c.number.has_value());
    if (c.number) {
      EXPECT_EQ(number, *c.number);
    }
  }
}

TEST(LevelFileWriter, RefusesFieldsThatDoNotFit) {
  // Each change breaks one field. The level has nine characters, while the longest level built
  // above has eight. The description is 80 bytes long, and the record offset and file size are
  // small values that build_level_file must refuse with std::invalid_argument.
  const std::function<void(LevelFileFields&)> bad[] = {
      [](LevelFileFields& f) { f.level = "LCP000000"; },
      [](LevelFileFields& f) { f.description = std::string(80, 'd'); },
      [](LevelFileFields& f) { f.record_offset = 36; },
      [](LevelFileFields& f) { f.file_size = 37 + 111; },
  };
  int n = 0;
  for (const auto& change : bad) {
    SCOPED_TRACE(n++);
    LevelFileFields f;
    change(f);
    EXPECT_THROW(build_level_file(f), std::invalid_argument);
  }
}

}  // namespace
}  // namespace csdkit::installer
