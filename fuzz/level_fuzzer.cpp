// Fuzz target: the level-file reader and comparison, on contents held in
// memory, and the level number's parser.
//
// Input: two steering bytes giving where the CSD's file ends (modulo the
// rest's length + 1); the rest is the CSD's file followed by the installed
// one. Properties:
//   - the comparison is antisymmetric: swapping the files swaps OLDER and
//     NEWER and keeps SAME and LEVEL_UNKNOWN;
//   - a file that compares at all compares SAME with itself;
//   - the level texts delivered are at most 6 characters without a NUL, and
//     the same whichever side a file is on;
//   - the number parser agrees with strtol, on the level texts and on the
//     input after the steering bytes read as a C string: three characters
//     skipped, then a number that fits an int.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "fuzz_check.h"
#include "installer/level_file.h"

namespace {

using namespace csdkit::installer;

LevelCompare swapped(LevelCompare c) {
  if (c == LEVEL_OLDER) return LEVEL_NEWER;
  if (c == LEVEL_NEWER) return LEVEL_OLDER;
  return c;
}

void check_level_text(const std::string& level) {
  FUZZ_CHECK(level.size() <= 6);
  FUZZ_CHECK(level.find('\0') == std::string::npos);
}

void check_parser(const std::string& text) {
  int number = -7;
  const bool parsed = parse_level_number(text.c_str(), number);

  bool expected = false;
  long expected_number = 0;
  if (std::strlen(text.c_str()) >= 3) {
    const char* start = text.c_str() + 3;
    char* end = nullptr;
    errno = 0;
    expected_number = std::strtol(start, &end, 10);
    expected =
        end != start && errno != ERANGE && expected_number >= INT_MIN && expected_number <= INT_MAX;
  }
  FUZZ_CHECK(parsed == expected);
  if (parsed) FUZZ_CHECK(number == expected_number);
  if (!parsed) FUZZ_CHECK(number == -7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  csdkit::fuzz::Steer steer(data, size);
  const std::size_t split_at = steer.byte() | steer.byte() << 8;
  const std::span<const std::uint8_t> rest(steer.data(), steer.size());
  const std::size_t split = split_at % (rest.size() + 1);
  const auto csd = rest.first(split);
  const auto installed = rest.subspan(split);

  std::string new_level, installed_level, back_new, back_installed;
  const LevelCompare forward = compare_level_contents(csd, installed, new_level, installed_level);
  const LevelCompare backward = compare_level_contents(installed, csd, back_new, back_installed);
  FUZZ_CHECK(backward == swapped(forward));
  check_level_text(new_level);
  check_level_text(installed_level);
  if (!installed_level.empty()) FUZZ_CHECK(back_new == installed_level);
  if (!back_installed.empty()) FUZZ_CHECK(back_installed == new_level);

  std::string self_new, self_installed;
  if (forward != LEVEL_UNKNOWN) {
    FUZZ_CHECK(compare_level_contents(csd, csd, self_new, self_installed) == LEVEL_SAME);
    FUZZ_CHECK(self_new == new_level && self_installed == new_level);
  }
  check_parser(std::string(reinterpret_cast<const char*>(rest.data()), rest.size()));
  check_parser(new_level);
  check_parser(installed_level);
  return 0;
}
