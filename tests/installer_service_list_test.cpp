// Reading the list's lines, from a file and from memory; which entries are
// copied rather than expanded, and which would reach outside the product
// directory.
#include <gtest/gtest.h>

#include "installer/service_list.h"
#include "kit/installer_support.h"

namespace csdkit::installer {
namespace {

TEST(ServiceList, ReadsTheSameLinesFromAFileAndFromMemory) {
  const std::string text = "A.DLL\r\n" + std::string(100, 'L') + "\nB\rC\n\r\nD.DLL\x1A";
  const std::vector<std::string> expected = {
      "A.DLL", std::string(79, 'L'), std::string(21, 'L'), "B\rC", "", "D.DLL"};
  installer_test::TempTree dir;
  const auto path = dir.path() / "service.lst";
  installer_test::put(path, text);
  std::vector<std::string> from_file;
  ASSERT_EQ(read_service_list(path.c_str(), from_file), ListRead::OK);
  EXPECT_EQ(from_file, expected);
  std::vector<std::string> from_memory = {"stale"};
  read_service_list_text(text, from_memory);
  EXPECT_EQ(from_memory, expected);
}

TEST(ServiceList, CopiesEntriesNamingTheLevelOrTheProjects) {
  struct Case {
    const char* line;
    bool copied;
  };
  const Case cases[] = {
      {"QORCPP\\TRIVANOS\\TRIVANOS.CT4", true},
      {"SAMPLES\\PROJECTS\\A.PRJ", true},
      {"XTRIVANOSX", true},
      {"MYPROJECTS.TXT", true},
      {"qorcpp\\trivanos\\trivanos.ct4", false},
      {"projects\\a.prj", false},
      {"Trivanos", false},
      {"TRIVANO", false},
      {"QORCPP\\BIN\\QCC.EXE", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(is_copied_entry(c.line), c.copied);
  }
}

TEST(ServiceList, RefusesEntriesThatLeaveTheProduct) {
  struct Case {
    const char* line;
    bool inside;
  };
  const Case cases[] = {
      {"QORCPP\\BIN\\QCC.EXE", true},
      {"A.DLL", true},
      {"", true},
      {"..A\\B..\\...\\C", true},  // dots that are not a ".." component
      {".\\A.DLL", true},
      {"..", false},
      {"..\\A.DLL", false},
      {"../A.DLL", false},
      {"QORCPP\\..\\..\\A.DLL", false},
      {"QORCPP\\..", false},
      {"QORCPP/../A", false},
      {"\\A.DLL", false},
      {"/etc/passwd", false},
      {"C:\\A.DLL", false},
      {"c:A.DLL", false},
      {"1:A.DLL", true},  // not a drive letter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(stays_inside(c.line), c.inside);
  }
}

}  // namespace
}  // namespace csdkit::installer
