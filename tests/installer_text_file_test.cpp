// The CSD list's text mode: which bytes end a line, which are dropped, and
// how a read of at most 79 characters cuts a long line, from a file and from
// memory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kit/installer_support.h"
#include "platform/text_file.h"

namespace csdkit::platform {
namespace {

using installer_test::put;
using installer_test::TempTree;

std::vector<std::string> pieces(const std::string& bytes, int size = 80) {
  TempTree dir;
  put(dir.path() / "list", bytes);
  TextFile f;
  EXPECT_TRUE(f.open((dir.path() / "list").c_str()));
  std::vector<std::string> got;
  std::string line;
  while (f.read_line(line, size)) got.push_back(line);
  EXPECT_FALSE(f.failed());
  EXPECT_TRUE(f.close());

  // The same text in memory reads the same.
  TextBuffer b(bytes);
  std::vector<std::string> from_memory;
  while (b.read_line(line, size)) from_memory.push_back(line);
  EXPECT_FALSE(b.failed());
  EXPECT_EQ(from_memory, got);
  return got;
}

TEST(TextFile, ReadsLinesAsTextMode) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"LF", "a\nb\n", {"a\n", "b\n"}},
      {"CR LF", "a\r\nb\r\n", {"a\n", "b\n"}},
      {"no final newline", "a\nb", {"a\n", "b"}},
      {"a lone CR ends a line", "a\rb\n", {"a\n", "b\n"}},
      {"CR CR LF is two line ends", "a\r\r\n", {"a\n", "\n"}},
      {"a final 0x1A", "a\r\n\x1A", {"a\n"}},
      {"a final 0x1A after text", "a\x1A", {"a"}},
      {"only 0x1A", "\x1A", {}},
      {"0x1A elsewhere is a byte", "\x1A\n\x1A\x1A", {"\x1A\n", "\x1A"}},
      {"CR before a final 0x1A", "a\r\x1A", {"a\n"}},
      {"empty lines", "\n\r\n\n", {"\n", "\n", "\n"}},
      {"78 characters and a newline", std::string(78, 'x') + "\n", {std::string(78, 'x') + "\n"}},
      {"79 characters and a newline", std::string(79, 'x') + "\n", {std::string(79, 'x'), "\n"}},
      {"79 characters and CR LF", std::string(79, 'x') + "\r\n", {std::string(79, 'x'), "\n"}},
      {"200 characters",
       std::string(200, 'x'),
       {std::string(79, 'x'), std::string(79, 'x'), std::string(42, 'x')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pieces(c.bytes), c.expected);
  }
}

TEST(TextFile, AMissingFileDoesNotOpen) {
  TempTree dir;
  TextFile f;
  EXPECT_FALSE(f.open((dir.path() / "missing").c_str()));
  std::string line;
  EXPECT_FALSE(f.read_line(line, 80));
}

// A list that is not a regular file does not open: a pipe would hang the
// reader, a device feed it without end, and a link is not followed.
TEST(TextFile, OnlyARegularFileOpens) {
  TempTree dir;
  put(dir.path() / "list", "A.DLL\n");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir.path() / "list", dir.path() / "link");
  std::filesystem::create_symlink(dir.path() / "missing", dir.path() / "dangling");
  for (const std::string& path :
       {dir.path().string(), (dir.path() / "fifo").string(), (dir.path() / "link").string(),
        (dir.path() / "dangling").string(), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    TextFile f;
    EXPECT_FALSE(f.open(path.c_str()));
    std::string line;
    EXPECT_FALSE(f.read_line(line, 80));
  }
}

}  // namespace
}  // namespace csdkit::platform
