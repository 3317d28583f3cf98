// Cross-checks against the independent reference codec in tests/reference:
// streams it generates (every token kind, resets, stored blocks, flush
// boundaries, both sets, scrambled) must decode to exactly its expected
// bytes, and streams written here must decode there to the same bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kit/process.h"
#include "kit/stream_gen.h"
#include "kit/test_support.h"

namespace csdkit {
namespace {

const std::string kReference = std::string(CSDKIT_SOURCE_DIR) + "/tests/reference/sais60_ref.py";

int run(const std::vector<std::string>& args) {
  return test::run_command(args).last();
}

class ReferenceCrossCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(PYTHON3_BIN).empty() || !std::filesystem::exists(kReference))
      GTEST_SKIP() << "reference codec or python3 not available";
  }
};

TEST_F(ReferenceCrossCheck, ReferenceStreamsDecodeExactly) {
  for (int rng = 1; rng <= 8; ++rng) {
    for (const char* set : {"small", "large"}) {
      test::ScratchDir dir;
      std::uint32_t seed = rng % 2 ? 0 : INSTALLER_SEED;
      std::string tokens = rng <= 2 ? "30000" : "8000";
      ASSERT_EQ(
          run({PYTHON3_BIN, kReference, "gen", "--rng", std::to_string(rng), "--set", set,
               "--tokens", tokens, "--seed", std::to_string(seed), dir.file("s"), dir.file("e")}),
          0);
      test::Decoded d = test::decode_bytes(test::read_file(dir.file("s")), seed);
      ASSERT_EQ(d.error, Error::ok) << "rng " << rng << " " << set;
      EXPECT_TRUE(d.output == test::read_file(dir.file("e"))) << "rng " << rng << " " << set;
    }
  }
}

TEST_F(ReferenceCrossCheck, WrittenStreamsDecodeInReference) {
  for (bool large : {false, true}) {
    test::Generated g = test::generate_stream(large, 6000, 100 + large, INSTALLER_SEED);
    test::ScratchDir dir;
    test::write_file(dir.file("s"), g.stream);
    ASSERT_EQ(run({PYTHON3_BIN, kReference, "decode", "--seed", std::to_string(INSTALLER_SEED),
                   dir.file("s"), dir.file("o")}),
              0);
    EXPECT_TRUE(test::read_file(dir.file("o")) == g.output) << "large " << large;
  }
}

}  // namespace
}  // namespace csdkit
