// What the fuzz targets share: a check that stops the run on a broken
// property, so libFuzzer (or the corpus test) reports the input as a
// finding, and a small reader of the leading bytes that steer a target.
//
// A target's entry point is LLVMFuzzerTestOneInput; the corpus test compiles
// the same sources with that name replaced, so every target runs over its
// seed corpus in the ordinary test run, with any compiler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)

namespace csdkit::fuzz {

// Takes steering bytes off the front of an input; 0 once it is used up.
class Steer {
 public:
  Steer(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// FNV-1a, to compare outputs too large to keep.
inline std::uint64_t fnv1a(std::uint64_t hash, const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3ull;
  return hash;
}
inline constexpr std::uint64_t FNV_START = 0xcbf29ce484222325ull;

}  // namespace csdkit::fuzz
