// POSIX back end of the low-level file calls, and the table that routes the
// programs' calls through it. See file_io.h.
#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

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

int posix_flush(int handle) {
  return ::fsync(handle) == 0 ? 0 : -1;
}

int posix_flush_file_system(int handle) {
  return ::syncfs(handle) == 0 ? 0 : -1;
}

int posix_list_folder(int folder, void (*each)(const char* name, void* context), void* context) {
  // A descriptor of its own: readdir moves the offset of the one it reads.
  int fd;
  do {
    fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  errno = 0;
  while (const struct dirent* e = ::readdir(dir)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) each(name, context);
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  errno = error;
  return error == 0 ? 0 : -1;
}

const FileOps kPosix = {posix_open,       posix_read,  posix_write,
                        posix_close,      posix_flush, posix_flush_file_system,
                        posix_list_folder};
std::atomic<const FileOps*> g_table{&kPosix};

}  // namespace

const FileOps& posix_file_ops() {
  return kPosix;
}
const FileOps& file_ops() {
  return *g_table.load(std::memory_order_acquire);
}

FileOpsScope::FileOpsScope(const FileOps& ops)
    : previous_(g_table.exchange(&ops, std::memory_order_acq_rel)) {}

FileOpsScope::~FileOpsScope() {
  g_table.store(previous_, std::memory_order_release);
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
