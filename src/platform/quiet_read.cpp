// Reads that leave the access time alone: see quiet_read.h.
#include "platform/quiet_read.h"

#include <fcntl.h>

namespace csdkit::platform {

bool read_without_access_time(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  if ((flags & O_NOATIME) != 0) return true;
  return ::fcntl(fd, F_SETFL, flags | O_NOATIME) == 0;
}

}  // namespace csdkit::platform
