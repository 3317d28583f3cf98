// Fuzz target for the decoder: any input must end with a result code, with
// no access outside a buffer and no leak. The input is served from memory
// through the file layer (one source handle, a discarding destination), so
// no file is touched and every run is fast.
//
// The first input byte picks the seed: 0 = plain, else the installer's seed,
// so scrambled streams are explored too.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "csdkit/sais60.h"
#include "platform/file_io.h"

namespace {

const std::uint8_t* g_data;
std::size_t g_size;
std::size_t g_pos;

constexpr int kSource = 3;
constexpr int kDestination = 4;

int mem_open(const char* path, int, int) {
  if (std::strcmp(path, "in") == 0) {
    g_pos = 0;
    return kSource;
  }
  return kDestination;
}
long mem_read(int, void* buffer, std::size_t count) {
  std::size_t n = g_size - g_pos < count ? g_size - g_pos : count;
  std::memcpy(buffer, g_data + g_pos, n);
  g_pos += n;
  return static_cast<long>(n);
}
long mem_write(int, const void*, std::size_t count) {
  return static_cast<long>(count);
}
int mem_close(int) {
  return 0;
}
int mem_copy_times(const char*, const char*) {
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static bool installed = [] {
    csdkit::platform::set_file_ops({mem_open, mem_read, mem_write, mem_close, mem_copy_times});
    return true;
  }();
  (void)installed;
  std::uint32_t seed = data[0] ? csdkit::INSTALLER_SEED : 0;
  g_data = data + 1;
  g_size = size - 1;
  int result = csdkit::decode_stream("in", "out", seed);
  if (result != 0 && result != 12 && result != 13 && result != 15) __builtin_trap();
  return 0;
}
