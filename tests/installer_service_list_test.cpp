// Reading the list's lines, from a file and from memory; which entries are
// copied rather than expanded, and which would reach outside the product
// directory.
#include <gtest/gtest.h>

#include "installer/manifest.h"
#include "installer/service_list.h"
#include "kit/installer_support.h"
#include "kit/test_support.h"

namespace csdkit::installer {
namespace {

TEST(ServiceList, ReadsTheSameLinesFromAFileAndFromMemory) {
  // The 100-character line comes back as 79 and 21 characters because a read takes at most 79. The
  // lone CR ends "B" on its own. The CR LF after "C\n" gives the empty entry. The final 0x1A is
  // dropped. No entry keeps its line end.
  const std::string text = "A.DLL\r\n" + std::string(100, 'L') + "\nB\rC\n\r\nD.DLL\x1A";
  const std::vector<std::string> expected = {
      "A.DLL", std::string(79, 'L'), std::string(21, 'L'), "B", "C", "", "D.DLL"};
  installer_test::TempTree dir;
  const auto path = dir.path() / "service.lst";
  installer_test::put(path, text);
  std::vector<std::string> from_file;
  ASSERT_EQ(read_service_list(path.c_str(), from_file), ListRead::OK);
  EXPECT_EQ(from_file, expected);
  // The vector starts with a stale entry, so the equality below shows that read_service_list_text
  // replaces what the vector held rather than appending to it.
  std::vector<std::string> from_memory = {"stale"};
  read_service_list_text(text, from_memory);
  EXPECT_EQ(from_memory, expected);
}

TEST(ServiceList, CopiesEntriesNamingTheLevelOrTheProjects) {
  struct Case {
    const char* line;
    bool copied;
  };
  // An entry counts as copied when "TRIVANOS" or "PROJECTS" appears anywhere in it, in upper case
  // only. Lower or mixed case, a shorter fragment such as "TRIVANO", and the empty line are
  // expanded instead.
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
  // A ".." component leads out whichever separator surrounds it, and so do a leading separator and
  // a letter followed by a colon. Dots inside a name and a "." component stay inside.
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

namespace csdkit::installer {
namespace {

TEST(ServiceList, PiecesKeepTheirLineAndMarkLinesTooLongToReadWhole) {
  test::ScratchDir dir;
  const std::string long_line(79 + 10, 'A');
  test::write_file(dir.file("service.lst"), test::bytes_of("ONE\r\n" + long_line + "\r\n\r\n" +
                                                           std::string(79, 'B') + "\r\nLAST\x1A"));
  std::vector<ListPiece> pieces;
  ASSERT_EQ(read_service_list(dir.file("service.lst").c_str(), pieces), ListRead::OK);
  struct Expected {
    std::string text;
    int line;
    bool cut;
  };
  // Line numbers count the file's lines, not the pieces. The trailing 0x1A is dropped, so "LAST"
  // is a whole line and is not cut.
  const std::vector<Expected> expected = {
      {"ONE", 1, false},
      {long_line.substr(0, 79), 2, true},
      {long_line.substr(79), 2, true},
      {"", 3, false},
      {std::string(79, 'B'), 4, true},  // 79 characters: its newline is a piece of its own
      {"", 4, true},
      {"LAST", 5, false},
  };
  ASSERT_EQ(pieces.size(), expected.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pieces[i].text, expected[i].text);
    EXPECT_EQ(pieces[i].line, expected[i].line);
    EXPECT_EQ(pieces[i].cut, expected[i].cut);
  }
}

TEST(ServiceList, NamesACsdShouldNotCarry) {
  struct Case {
    std::string line;
    const char* problem;  // "" when the name is fine
  };
  // 78 characters is the longest accepted name. Each problem text is compared in full, and an
  // empty string means the name passes.
  const Case cases[] = {
      {"QORCPP\\BIN\\QCC.EXE", ""},
      {std::string(78, 'A'), ""},
      {std::string(79, 'A'), "is longer than 78 characters"},
      {"", "is an empty line"},
      {"QORCPP\\TWO WORDS.H", "contains a blank"},
      {"QORCPP\\A\tB", "contains a control character"},
      {"..\\A.DLL", "names a file outside the directory it is applied to"},
      {"C:\\A.DLL", "names a file outside the directory it is applied to"},
      {"QORCPP\\.\\A.DLL", "has a component \".\""},
      {"QORCPP\\\\A.DLL", "has an empty component"},
      {"QORCPP\\BIN\\", "has an empty component"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(entry_name_problem(c.line), c.problem);
  }
}

TEST(Manifest, ReadsWhatItWritesAndNamesTheLineOfAFault) {
  test::ScratchDir dir;
  Manifest m;
  m.files.push_back({"QORCPP\\BIN\\QCC.EXE", {}, 12345});
  // Only the first digest byte is set, so the round trip must carry the digest bytes and not just
  // the entry and size.
  m.files.back().digest[0] = 0xAB;
  m.files.push_back({"SAMPLES\\PROJECTS\\A.PRJ", {}, 0});
  m.left_in_place.push_back("QORCPP\\OLD.DLL");
  test::write_file(dir.file("m"), test::bytes_of(format_manifest(m)));
  Manifest back;
  std::string problem;
  ASSERT_EQ(read_manifest(dir.file("m").c_str(), back, problem), ManifestRead::OK) << problem;
  ASSERT_EQ(back.files.size(), 2u);
  EXPECT_EQ(back.files[0].entry, "QORCPP\\BIN\\QCC.EXE");
  EXPECT_EQ(back.files[0].digest, m.files[0].digest);
  EXPECT_EQ(back.files[0].size, 12345u);
  EXPECT_EQ(back.left_in_place, m.left_in_place);
  // A missing file reports ABSENT, which is kept apart from BAD, and it does not need a problem
  // text.
  EXPECT_EQ(read_manifest(dir.file("absent").c_str(), back, problem), ManifestRead::ABSENT);

  const std::string digest(64, 'a');
  const struct {
    std::string text;
    const char* problem;
  } bad[] = {
      {"", "is empty"},
      {"SOMETHING ELSE\r\n", "line 1: not a manifest"},
      {"CSDKIT MANIFEST 1\r\n" + digest.substr(1) + " 1 A\r\n", "line 2: expected 64 hex digits"},
      {"CSDKIT MANIFEST 1\r\n" + digest + " x A\r\n", "line 2: expected a size and an entry"},
      {"CSDKIT MANIFEST 1\r\n" + digest + " 1 A\r\n" + digest + " 2 A\r\n",
       "line 3: entry A is given twice"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    test::write_file(dir.file("bad"), test::bytes_of(b.text));
    EXPECT_EQ(read_manifest(dir.file("bad").c_str(), back, problem), ManifestRead::BAD);
    // rfind(prefix, 0) == 0 means the problem text starts with the expected words, so more detail
    // may follow them.
    EXPECT_EQ(problem.rfind(b.problem, 0), 0u) << problem;
  }
}

}  // namespace
}  // namespace csdkit::installer
