// Helpers shared by the tests: scratch directories, whole-file I/O, and
// decoding a stream held in memory.
#pragma once

#include <unistd.h>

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

struct Decoded {
  int result;
  Bytes output;
};

// Writes `stream` to a scratch file and decodes it with `seed`.
inline Decoded decode_bytes(const Bytes& stream, std::uint32_t seed = 0) {
  ScratchDir dir;
  std::string src = dir.file("in.sai");
  std::string dst = dir.file("out.bin");
  write_file(src, stream);
  int result = decode_stream(src.c_str(), dst.c_str(), seed);
  return {result, read_file(dst)};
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
