// Names looked up in an image whose spelling differs in case: the exact name
// first, else the one case-insensitive match; two are ambiguous.
#include "platform/name_lookup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kit/test_support.h"
#include "platform/file_layer.h"

namespace csdkit::platform {
namespace {

namespace fs = std::filesystem;

TEST(NameLookup, ResolvesEachComponentWithoutRegardToCase) {
  test::ScratchDir dir;
  fs::create_directories(dir.path() / "qorcpp/bin");
  // "Twice" and "twice" each hold "a", so "TWICE/A" matches two folders ignoring case and is
  // expected to be AMBIGUOUS.
  fs::create_directories(dir.path() / "Twice/a");
  fs::create_directories(dir.path() / "twice/a");
  // Both "EXACT" and "exact" exist, yet "EXACT" is expected FOUND because its exact spelling is
  // present.
  fs::create_directories(dir.path() / "EXACT");
  fs::create_directories(dir.path() / "exact");
  test::write_file((dir.path() / "qorcpp/bin/qcc.exe").string(), test::bytes_of("x"));
  // "DUP.h" matches one of these two files exactly, while "DUP.H" matches both only when case is
  // ignored.
  test::write_file((dir.path() / "qorcpp/bin/Dup.h").string(), test::bytes_of("x"));
  test::write_file((dir.path() / "qorcpp/bin/DUP.h").string(), test::bytes_of("x"));
  // "LINKED" is a symbolic link to "qorcpp", and the case that goes through it expects
  // UNREACHABLE.
  fs::create_symlink("qorcpp", dir.path() / "LINKED");
  Fd root;
  ASSERT_EQ(open_folder(dir.path().string(), root), 0);

  struct Case {
    const char* relative;
    Resolved::Status status;
    const char* spelt;
  };
  const Case cases[] = {
      {"qorcpp/bin/qcc.exe", Resolved::FOUND, "qorcpp/bin/qcc.exe"},
      {"QORCPP/BIN/QCC.EXE", Resolved::FOUND, "qorcpp/bin/qcc.exe"},
      {"QORCPP/BIN/NEW.DLL", Resolved::NEW_FILE, "qorcpp/bin/NEW.DLL"},
      {"QORCPP/LIB/A.LIB", Resolved::MISSING_FOLDER, "qorcpp/LIB/A.LIB"},
      {"QORCPP/BIN/DUP.h", Resolved::FOUND, "qorcpp/bin/DUP.h"},  // an exact name is taken
      {"QORCPP/BIN/DUP.H", Resolved::AMBIGUOUS, "qorcpp/bin/DUP.H"},
      {"TWICE/A", Resolved::AMBIGUOUS, "TWICE/A"},
      {"EXACT", Resolved::FOUND, "EXACT"},
      {"linked/bin/qcc.exe", Resolved::UNREACHABLE, "linked/bin/qcc.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    const Resolved r = resolve_beneath(root.get(), c.relative);
    EXPECT_EQ(r.status, c.status);
    // Spelling goes unchecked for UNREACHABLE. Otherwise existing components take their on-disk
    // case and the rest keep the given case, so "QORCPP/LIB/A.LIB" becomes "qorcpp/LIB/A.LIB".
    if (c.status != Resolved::UNREACHABLE) {
      EXPECT_EQ(r.relative, c.spelt);
    }
  }
  // The result keeps the first argument's backslash separators but takes its letter case from the
  // second argument.
  EXPECT_EQ(respell("QORCPP\\BIN\\QCC.EXE", "qorcpp/bin/qcc.exe"), "qorcpp\\bin\\qcc.exe");
}

}  // namespace
}  // namespace csdkit::platform
