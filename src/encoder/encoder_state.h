// The state of one Encoder: its options, the buffer a pack reads its input
// ahead into (kept from one pack to the next), and the result of the last
// pack. pack_with runs one pack with it; the Encoder object in encoder.cpp
// is this state behind the public interface.
//
// start_thread is the seam where the second thread is started: by default
// it starts one, and a test may replace it with one that reports that no
// thread could be started, to see the pack go on on one.
#pragma once

#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "csdkit/encoder.h"

namespace csdkit {

struct EncoderState {
  PackOptions options;
  std::vector<std::uint8_t> ahead;
  PackStats stats;
  Error error = Error::ok;
  const char* detail = "";
  int threads_used = 1;
  // Starts `work` on a new thread; false when no thread could be started.
  std::function<bool(std::thread& thread, std::function<void()> work)> start_thread =
      [](std::thread& thread, std::function<void()> work) {
        try {
          thread = std::thread(std::move(work));
          return true;
        } catch (const std::system_error&) {
          return false;
        }
      };
};

// Runs one pack with `s` (options checked, error and detail set). Passes on
// an exception thrown by a callback, with s.error set to Error::aborted.
Error pack_with(EncoderState& s, const ReadCallback& read, const WriteCallback& write,
                std::uint32_t seed);

// The way in for tests (the thread seam).
struct EncoderAccess {
  static EncoderState& state(Encoder& encoder) { return *encoder.state_; }
};

}  // namespace csdkit
