// The fuzz targets over their seed corpora (fuzz/corpus/<target>): every
// seed, and every input a fuzzing run once found failing, must pass again.
// A broken property aborts the run with the property's text on standard
// error, after the line naming the input that broke it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/test_support.h"

extern "C" int fuzz_decode_one_input(const std::uint8_t* data, std::size_t size);
extern "C" int fuzz_pack_one_input(const std::uint8_t* data, std::size_t size);
extern "C" int fuzz_list_one_input(const std::uint8_t* data, std::size_t size);
extern "C" int fuzz_level_one_input(const std::uint8_t* data, std::size_t size);

namespace csdkit::test {
namespace {

struct Target {
  const char* name;
  int (*one_input)(const std::uint8_t* data, std::size_t size);
};

class FuzzCorpus : public testing::TestWithParam<Target> {};

TEST_P(FuzzCorpus, EveryInputPasses) {
  const std::filesystem::path dir =
      std::filesystem::path(CSDKIT_SOURCE_DIR) / "fuzz" / "corpus" / GetParam().name;
  std::vector<std::filesystem::path> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_GE(inputs.size(), 10u) << dir;
  for (const auto& input : inputs) {
    const Bytes data = read_file(input.string());
    std::fprintf(stderr, "%s\n", input.filename().c_str());
    testing::internal::CaptureStdout();  // the list planner prints its refusals
    const int result = GetParam().one_input(data.data(), data.size());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0) << input;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, FuzzCorpus,
    testing::Values(Target{"decode", fuzz_decode_one_input}, Target{"pack", fuzz_pack_one_input},
                    Target{"list", fuzz_list_one_input}, Target{"level", fuzz_level_one_input}),
    [](const testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace csdkit::test
