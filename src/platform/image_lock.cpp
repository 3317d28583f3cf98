// The image folder's lock: see image_lock.h.
#include "platform/image_lock.h"

#include <sys/file.h>

#include <cerrno>
#include <ctime>

namespace csdkit::platform {

int lock_folder(int folder, int wait_ms) {
  // Polled rather than blocking: a blocking flock cannot be given a time
  // limit without a signal, and the guard owns the signals.
  constexpr long kStepMs = 50;
  long waited = 0;
  for (;;) {
    if (::flock(folder, LOCK_EX | LOCK_NB) == 0) return 0;
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK) return error;
    if (waited >= wait_ms) return EWOULDBLOCK;
    struct timespec step {
      0, kStepMs * 1000000L
    };
    while (::nanosleep(&step, &step) != 0 && errno == EINTR) {
    }
    waited += kStepMs;
  }
}

}  // namespace csdkit::platform
