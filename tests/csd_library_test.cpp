// The CSD library (csdkit/csd.h) called from a program: reports as data,
// failures of the whole operation in the report, a callback's exception
// carried to the caller, and the free-space plan that check uses.
#include <gtest/gtest.h>

#include <stdexcept>

#include "csd/space_plan.h"
#include "csdkit/csd.h"
#include "installer/level_file_writer.h"
#include "kit/installer_support.h"
#include "kit/test_support.h"

namespace csdkit::installer_test {
namespace {

// Two packed entries, one copied, and the level file of the Scenario.
void small_csd(Scenario& s) {
  s.compressed("BIN\\ONE.DLL", packed("one one one"), "old one");
  s.compressed("BIN\\TWO.DLL", packed("two"), "old two");
  s.copied("SAMPLES\\PROJECTS\\A.PRJ", "project", "old project");
  s.list("BIN\\ONE.DLL\r\nBIN\\TWO.DLL\r\nSAMPLES\\PROJECTS\\A.PRJ\r\n");
}

csd::TestOptions with_path(const Scenario& s) {
  csd::TestOptions options;
  options.path = s.bin.string() + ":/usr/bin:/bin";
  return options;
}

TEST(CsdLibrary, ReportsAreData) {
  Scenario s;
  small_csd(s);
  const csd::Csd c = csd::Csd::open(s.csd.string());
  EXPECT_EQ(c.error(), "");
  EXPECT_EQ(c.level().level, "LCP005");
  ASSERT_EQ(c.entries().size(), 3u);
  EXPECT_EQ(c.entries()[2].kind, csd::EntryKind::copy);

  std::vector<std::string> seen;
  csd::ListOptions list_options;
  list_options.jobs = 2;
  list_options.on_entry = [&](const csd::EntryReport& e) { seen.push_back(e.name); };
  const csd::ListReport listed = c.list(list_options);
  EXPECT_TRUE(listed.ok()) << listed.error;
  EXPECT_EQ(seen,
            (std::vector<std::string>{"BIN\\ONE.DLL", "BIN\\TWO.DLL", "SAMPLES\\PROJECTS\\A.PRJ"}));
  EXPECT_EQ(listed.entries[0].size, 11u);
  EXPECT_EQ(listed.entries[2].size, 7u);
  EXPECT_EQ(listed.entries[1].manifest, csd::ManifestMatch::none);

  const csd::TestReport tested = c.test(with_path(s));
  EXPECT_TRUE(tested.ok());
  EXPECT_EQ(tested.expanded, 2u);
  EXPECT_EQ(tested.copied, 1u);

  csd::CheckOptions check_options;
  static_cast<csd::TestOptions&>(check_options) = with_path(s);
  const csd::CheckReport checked = c.check(s.typed(), check_options);
  EXPECT_TRUE(checked.ok());
  EXPECT_EQ(checked.outcome, csd::CheckReport::Outcome::applies_all);
  EXPECT_EQ(checked.levels, csd::LevelVerdict::newer);
  ASSERT_EQ(checked.entries.size(), 3u);
  EXPECT_TRUE(checked.entries[0].replaces);
  EXPECT_EQ(checked.entries[0].old_size, 7u);
}

TEST(CsdLibrary, AFailureOfTheWholeOperationIsInTheReport) {
  Scenario s;
  small_csd(s);
  const csd::Csd missing = csd::Csd::open((s.root() / "missing").string());
  EXPECT_NE(missing.error(), "");
  EXPECT_NE(missing.list().error.find("cannot be opened"), std::string::npos);
  const csd::TestReport tested = missing.test();
  ASSERT_EQ(tested.problems.size(), 1u);
  EXPECT_EQ(tested.problems[0].kind, csd::ProblemKind::cannot_open);
  EXPECT_FALSE(missing.check(s.typed()).ok());

  const csd::Csd c = csd::Csd::open(s.csd.string());
  const csd::CheckReport no_image = c.check((s.root() / "nothing").string());
  EXPECT_FALSE(no_image.image_opened);
  ASSERT_EQ(no_image.before.size(), 1u);
  EXPECT_EQ(no_image.before[0].kind, csd::ProblemKind::cannot_open);
  EXPECT_NE(c.extract((s.csd / "BIN").string()).error, "");
  EXPECT_FALSE(fs::exists(s.csd / "BIN/BIN"));
}

// A callback that throws: the workers stop and the exception reaches the
// caller, on one worker and on several.
TEST(CsdLibrary, ACallbackThatThrowsReachesTheCaller) {
  Scenario s;
  small_csd(s);
  const csd::Csd c = csd::Csd::open(s.csd.string());
  for (int jobs : {1, 3}) {
    SCOPED_TRACE(jobs);
    csd::ListOptions options;
    options.jobs = jobs;
    int calls = 0;
    options.on_entry = [&](const csd::EntryReport&) {
      if (++calls == 2) throw std::runtime_error("stop here");
    };
    EXPECT_THROW(c.list(options), std::runtime_error);
    EXPECT_EQ(calls, 2);
  }
}

// build reports files and bytes while its first file is still being packed
// (so a progress line moves from the first second), and a progress callback
// that throws ends the build with nothing left behind.
TEST(CsdLibrary, BuildShowsProgressWithinAFileAndAThrowingCallbackLeavesNothing) {
  TempTree tree;
  const fs::path fresh = tree.path() / "new";
  fs::create_directories(fresh / "QORCPP/TRIVANOS");
  installer::LevelFileFields fields;
  fields.level = "LCP005";
  ASSERT_EQ(installer::write_level_file((fresh / "QORCPP/TRIVANOS/TRIVANOS.CT4").c_str(), fields),
            0);
  std::string big(1 << 20, '\0');
  test::Rng rng(7);
  for (char& c : big) c = static_cast<char>("abcdefgh \n"[rng.below(10)]);
  put(fresh / "QORCPP/BIN/BIG.BIN", big);

  struct Seen : std::runtime_error {
    csd::Progress progress;
    explicit Seen(const csd::Progress& p) : std::runtime_error("seen"), progress(p) {}
  };
  csd::BuildOptions options;
  options.new_dir = fresh.string();
  options.csd_dir = (tree.path() / "csd").string();
  options.jobs = 1;
  options.progress = [](const csd::Progress& p) {
    if (p.files_done == 0 && p.bytes_done > 0) throw Seen(p);
  };
  try {
    csd::build(options);
    ADD_FAILURE() << "no progress was reported within the first file";
  } catch (const Seen& seen) {
    EXPECT_EQ(seen.progress.files_total, 2u);
    EXPECT_GE(seen.progress.bytes_total, big.size());
  }
  // No CSD, and no partial folder beside it.
  EXPECT_EQ(names_in(tree.path()), std::vector<std::string>{"new"});
}

TEST(CsdLibrary, SpacePlanNamesTheFirstStepThatDoesNotFit) {
  struct Step {
    std::uint64_t size, old_size;
  };
  struct Case {
    const char* what;
    std::uint64_t free;
    std::vector<Step> steps;
    int first_full;  // -1: everything fits
    std::uint64_t needed;
  };
  const Case cases[] = {
      {"everything fits", 1000, {{100, 0}, {200, 100}, {166, 166}}, -1, 0},
      // The level file last needs the most, but the run stops before it.
      {"an early copy fills the disk", 100, {{60, 0}, {50, 0}, {166, 166}}, 1, 110},
      {"a replacement needs its new size beside the old", 150, {{100, 100}, {160, 100}}, 1, 160},
      {"a smaller file gives room back", 105, {{90, 0}, {10, 90}, {95, 0}}, -1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    csd::SpacePlan plan(k.free);
    int first = -1;
    for (std::size_t i = 0; i < k.steps.size(); ++i)
      if (plan.step(k.steps[i].size, k.steps[i].old_size)) {
        EXPECT_EQ(first, -1) << "named twice";
        first = static_cast<int>(i);
      }
    EXPECT_EQ(first, k.first_full);
    if (first >= 0) {
      EXPECT_EQ(plan.needed(), k.needed);
    }
  }
}

}  // namespace
}  // namespace csdkit::installer_test
