// POSIX back end of the low-level file calls, and the swappable table that
// routes every call of the codec through it.
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace csdkit::platform {

std::string native_path(const char* path) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

namespace {

int posix_open(const char* path, int flags, int mode) {
  int h;
  do {
    h = ::open(native_path(path).c_str(), flags | O_CLOEXEC, mode);
  } while (h < 0 && errno == EINTR);
  return h;
}

long posix_read(int handle, void* buffer, std::size_t count) {
  ssize_t n;
  do {
    n = ::read(handle, buffer, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Writes everything asked for unless the system refuses: a short count
// means the disk is full or the file cannot grow.
long posix_write(int handle, const void* buffer, std::size_t count) {
  const char* p = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(handle, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<long>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

int posix_close(int handle) {
  return ::close(handle) == 0 ? 0 : -1;
}

// Last-access and last-write times with full precision. This file system
// keeps no settable creation time, so that stamp is left out. Stamps belong
// to regular files only: a destination that is a device or a pipe (or a link
// to one) keeps its own, and the destination's last name is not followed.
int posix_copy_times(const char* source, const char* destination) {
  struct stat s {};
  struct stat d {};
  std::string dst = native_path(destination);
  if (::stat(native_path(source).c_str(), &s) != 0) return -1;
  if (::lstat(dst.c_str(), &d) != 0) return -1;
  if (!S_ISREG(d.st_mode)) return 0;
  struct timespec times[2] = {s.st_atim, s.st_mtim};
  if (::utimensat(AT_FDCWD, dst.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    return errno != 0 ? errno : 1;
  return 0;
}

const FileOps kPosix = {posix_open, posix_read, posix_write, posix_close, posix_copy_times};
FileOps g_current = kPosix;

}  // namespace

const FileOps& posix_file_ops() {
  return kPosix;
}
const FileOps& file_ops() {
  return g_current;
}
void set_file_ops(const FileOps& ops) {
  g_current = ops;
}

int open_read_flags() {
  return O_RDONLY;
}
int open_create_flags() {
  return O_WRONLY | O_CREAT | O_TRUNC;
}
int create_permission() {
  return 0666;
}

}  // namespace csdkit::platform
