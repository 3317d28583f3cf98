// A file layer for tests: the real POSIX calls, with faults switched on by
// the test (a read that fails or a write that falls short after N calls,
// reads cut into small pieces, a failing close or flush) and a record of
// every write's size and of the folder listings and flushes made.
// Installed for the lifetime of the object.
#pragma once

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/file_io.h"

namespace csdkit::test {

struct Faults {
  int fail_read_at = -1;    // the n-th read call (0-based) returns -1
  int short_write_at = -1;  // the n-th write call writes one byte less
  int fail_write_at = -1;   // the n-th write call returns -1
  bool fail_close = false;
  bool fail_flush = false;
  std::size_t read_piece = 0;  // when not 0, no read delivers more than this
  int reads = 0;
  int writes = 0;
  int flushes = 0;   // of a file, a folder or a whole file system
  int listings = 0;  // folders read whole
  std::vector<long> write_sizes;
};

class FaultyFiles {
 public:
  FaultyFiles() : ops_(platform::posix_file_ops()) {
    state() = Faults{};
    platform::FileOps& ops = ops_;
    ops.read = [](int h, void* b, std::size_t n) -> long {
      if (state().reads++ == state().fail_read_at) {
        errno = EIO;
        return -1;
      }
      if (state().read_piece != 0 && n > state().read_piece) n = state().read_piece;
      return platform::posix_file_ops().read(h, b, n);
    };
    ops.write = [](int h, const void* b, std::size_t n) -> long {
      int k = state().writes++;
      if (k == state().fail_write_at) {
        errno = EIO;
        return -1;
      }
      if (k == state().short_write_at && n > 0) --n;
      long r = platform::posix_file_ops().write(h, b, n);
      state().write_sizes.push_back(r);
      return r;
    };
    ops.close = [](int h) {
      int r = platform::posix_file_ops().close(h);
      return state().fail_close ? -1 : r;
    };
    ops.flush = [](int h) { return flush(platform::posix_file_ops().flush, h); };
    ops.flush_file_system = [](int h) {
      return flush(platform::posix_file_ops().flush_file_system, h);
    };
    ops.list_folder = [](int folder, void (*each)(const char*, void*), void* context) {
      ++state().listings;
      return platform::posix_file_ops().list_folder(folder, each, context);
    };
    scope_.emplace(ops_);
  }
  FaultyFiles(const FaultyFiles&) = delete;
  FaultyFiles& operator=(const FaultyFiles&) = delete;

  Faults& operator*() { return state(); }
  Faults* operator->() { return &state(); }

 private:
  // A flush of a file, a folder or a file system, counted and maybe failed.
  static int flush(int (*real)(int), int handle) {
    ++state().flushes;
    if (state().fail_flush) {
      errno = EIO;
      return -1;
    }
    return real(handle);
  }
  static Faults& state() {
    static Faults f;
    return f;
  }
  platform::FileOps ops_;
  std::optional<platform::FileOpsScope> scope_;
};

}  // namespace csdkit::test
