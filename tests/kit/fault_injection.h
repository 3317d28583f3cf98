// A file layer for tests: the real POSIX calls, with faults switched on by
// the test (a read that fails or a write that falls short after N calls, a
// failing close or time stamp, opens that hand out high handle numbers) and a
// record of every write's size. Installed for the lifetime of the object.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "platform/file_io.h"

namespace csdkit::test {

struct Faults {
  int fail_read_at = -1;    // the n-th read call (0-based) returns -1
  int short_write_at = -1;  // the n-th write call writes one byte less
  int fail_write_at = -1;   // the n-th write call returns -1
  bool fail_close = false;
  bool fail_copy_times = false;
  int open_handle_at_least = -1;  // dup the opened handle to this number or above
  int reads = 0;
  int writes = 0;
  std::vector<long> write_sizes;
};

class FaultyFiles {
 public:
  FaultyFiles() : saved_(platform::file_ops()) {
    state() = Faults{};
    platform::FileOps ops = platform::posix_file_ops();
    ops.open = [](const char* p, int f, int m) {
      int h = platform::posix_file_ops().open(p, f, m);
      if (h >= 0 && state().open_handle_at_least >= 0) {
        int d = ::fcntl(h, F_DUPFD_CLOEXEC, state().open_handle_at_least);
        ::close(h);
        h = d;
      }
      return h;
    };
    ops.read = [](int h, void* b, std::size_t n) -> long {
      if (state().reads++ == state().fail_read_at) return -1;
      return platform::posix_file_ops().read(h, b, n);
    };
    ops.write = [](int h, const void* b, std::size_t n) -> long {
      int k = state().writes++;
      if (k == state().fail_write_at) return -1;
      if (k == state().short_write_at && n > 0) --n;
      long r = platform::posix_file_ops().write(h, b, n);
      state().write_sizes.push_back(r);
      return r;
    };
    ops.close = [](int h) {
      int r = platform::posix_file_ops().close(h);
      return state().fail_close ? -1 : r;
    };
    ops.copy_times = [](const char* s, const char* d) {
      if (state().fail_copy_times) return -1;
      return platform::posix_file_ops().copy_times(s, d);
    };
    platform::set_file_ops(ops);
  }
  ~FaultyFiles() { platform::set_file_ops(saved_); }
  FaultyFiles(const FaultyFiles&) = delete;
  FaultyFiles& operator=(const FaultyFiles&) = delete;

  Faults& operator*() { return state(); }
  Faults* operator->() { return &state(); }

 private:
  static Faults& state() {
    static Faults f;
    return f;
  }
  platform::FileOps saved_;
};

}  // namespace csdkit::test
