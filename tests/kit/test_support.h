// Helpers shared by the tests: scratch directories, whole-file I/O, and
// decoding a stream held in memory.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "csdkit/sais60.h"

namespace csdkit::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory under the system's temporary directory, removed at the
// end of its scope.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "csdkit-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline Bytes bytes_of(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// The codec's own result: what the installer makes of it is tested once,
// in decode_result_test.cpp.
struct Decoded {
  Bytes output;
  Error error;
  std::string detail;
  DecodeStats stats;
  std::vector<std::size_t> write_sizes;  // the pieces the decoder wrote
};

// Decodes `stream` with `seed` in memory, with a new decoder (a zero window)
// unless one is given.
inline Decoded decode_bytes(const Bytes& stream, std::uint32_t seed = 0,
                            Decoder* decoder = nullptr) {
  Decoder fresh;
  Decoder& d = decoder ? *decoder : fresh;
  Bytes out;
  std::vector<std::size_t> sizes;
  std::size_t next = 0;
  Error e = d.decode(
      [&](std::uint8_t* buffer, std::size_t size) -> long {
        std::size_t n = std::min(size, stream.size() - next);
        std::copy_n(stream.begin() + static_cast<long>(next), n, buffer);
        next += n;
        return static_cast<long>(n);
      },
      [&](const std::uint8_t* data, std::size_t size) {
        sizes.push_back(size);
        out.insert(out.end(), data, data + size);
        return true;
      },
      seed);
  return {std::move(out), e, d.error_detail(), d.stats(), std::move(sizes)};
}

// Deterministic pseudo-random numbers for test data.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }

 private:
  std::uint64_t s_;
};

}  // namespace csdkit::test
