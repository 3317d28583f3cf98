// The installer replaces a product file only with a complete expansion
// (stage_entry, then place): the new file arrives whole with the compressed
// file's stamps, and every failure leaves the old file exactly as it was,
// with no temporary behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "csdkit/sais60.h"
#include "kit/installer_support.h"
#include "platform/file_io.h"

namespace csdkit::installer {
namespace {

namespace fs = std::filesystem;
using namespace installer_test;

// Only entries directly in the folder are checked; rfind from position 0 is a prefix test for
// ".csdkit-".
bool folder_has_temporaries(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind(".csdkit-", 0) == 0) return true;
  return false;
}

// Returns only the permission and special bits; if stat fails, s stays zeroed and the result is 0.
mode_t mode_of(const fs::path& p) {
  struct stat s {};
  ::stat(p.c_str(), &s);
  return s.st_mode & 07777;
}

// Owner read and write plus group read is 0640, which must survive the replacement, while the
// stamp 1000000000 comes from the compressed source.
TEST(DecodeFile, ReplacesTheDestinationWithTheSourcesStampsAndKeepsItsPermissions) {
  TempTree dir;
  const fs::path source = dir.path() / "in.sai";
  const fs::path destination = dir.path() / "out.dll";
  put(source, abc_stream());
  set_mtime(source, 1000000000);
  put(destination, "old");
  fs::permissions(destination,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(install_entry(dir.path(), "in.sai", dir.path(), "out.dll"), DECODE_OK);
  EXPECT_EQ(get(destination), kAbcText);
  EXPECT_EQ(mtime_of(destination), 1000000000);
  EXPECT_EQ(mode_of(destination), 0640u);
  EXPECT_FALSE(folder_has_temporaries(dir.path()));
}

// Source and destination names are relative to their roots and may include folders; the
// destination folder must already exist.
TEST(DecodeFile, TakesEntriesInFolders) {
  TempTree dir;
  put(dir.path() / "csd/BIN/A.SAI", abc_stream());
  fs::create_directories(dir.path() / "image/BIN");
  ASSERT_EQ(install_entry(dir.path() / "csd", "BIN/A.SAI", dir.path() / "image", "BIN/A.DLL"),
            DECODE_OK);
  EXPECT_EQ(get(dir.path() / "image/BIN/A.DLL"), kAbcText);
}

// Each case gets a fresh tree with an old out.dll and an empty folder; the expected code names the
// failing stage: opening the source, the magic, a stream cut to its first 8 bytes, or creating the
// destination.
TEST(DecodeFile, AFailureLeavesTheOldFileAndNoTemporary) {
  struct Case {
    const char* name;
    std::string source;  // nothing: no source file
    std::string destination;
    int expected;
  };
  const std::string abc = abc_stream();
  const Case cases[] = {
      {"no source", "", "out.dll", DECODE_SOURCE_OPEN_FAILED},
      {"a wrong magic", bad_stream(), "out.dll", DECODE_BAD_STREAM},
      {"a stream that stops short", abc.substr(0, 8), "out.dll", DECODE_READ_FAILED},
      {"no destination folder", abc, "missing/out.dll", DECODE_DESTINATION_CREATE_FAILED},
      {"a destination that is a folder", abc, "folder", DECODE_DESTINATION_CREATE_FAILED},
      {"a destination ending in a separator", abc, "folder/", DECODE_DESTINATION_CREATE_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree dir;
    const fs::path source = dir.path() / "in.sai";
    // An empty source string means in.sai is never written, which is what gives the open failure.
    if (!c.source.empty()) put(source, c.source);
    put(dir.path() / "out.dll", "old");
    fs::create_directories(dir.path() / "folder");
    EXPECT_EQ(install_entry(dir.path(), "in.sai", dir.path(), c.destination), c.expected);
    EXPECT_EQ(get(dir.path() / "out.dll"), "old");
    EXPECT_TRUE(fs::is_empty(dir.path() / "folder"));
    EXPECT_FALSE(folder_has_temporaries(dir.path()));
  }
}

// The replaced write call reports half of each request as written; install_entry must end with
// DECODE_WRITE_FAILED and leave "old" rather than a partial file.
TEST(DecodeFile, AFullDiskLeavesTheOldFile) {
  TempTree dir;
  const fs::path source = dir.path() / "in.sai";
  const fs::path destination = dir.path() / "out.dll";
  put(source, abc_stream());
  put(destination, "old");
  platform::FileOps full = platform::posix_file_ops();
  full.write = [](int, const void*, std::size_t count) -> long {
    return static_cast<long>(count / 2);
  };
  int result;
  {
    // The block limits the faulty write call to the install_entry call, so the checks after it
    // read files through the normal calls.
    platform::FileOpsScope faults(full);
    result = install_entry(dir.path(), "in.sai", dir.path(), "out.dll");
  }
  EXPECT_EQ(result, DECODE_WRITE_FAILED);
  EXPECT_EQ(get(destination), "old");
  EXPECT_FALSE(folder_has_temporaries(dir.path()));
}

}  // namespace
}  // namespace csdkit::installer
