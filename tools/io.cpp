// Inputs and destinations of the csdkit commands; see io.h.
#include "tools/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_io.h"
#include "tools/cli.h"

namespace csdkit::tools {

long read_some(int fd, std::uint8_t* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

Input::~Input() {
  if (fd_ > STDERR_FILENO) ::close(fd_);
}

int Input::open(const std::string& path) {
  path_ = path;
  if (path == "-") {
    fd_ = STDIN_FILENO;
  } else {
    do {
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return errno;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (S_ISREG(st.st_mode)) size_ = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

bool Input::is_terminal() const {
  return fd_ >= 0 && ::isatty(fd_);
}

std::string Input::name() const {
  return input_name(path_);
}

Output::~Output() {
  if (!replace_ && fd_ > STDERR_FILENO) ::close(fd_);
}

int Output::open(const std::string& path) {
  path_ = path;
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    return 0;
  }
  struct stat st {};
  if (!path.empty() && path.back() == '/')
    return ::stat(path.c_str(), &st) == 0 ? (S_ISDIR(st.st_mode) ? EISDIR : ENOTDIR) : errno;
  replace_ = platform::replaceable_by_rename(path.c_str());
  if (replace_) {
    if (int e = replacement_.begin(path.c_str()); e != 0) return e;
    fd_ = replacement_.fd();
    return 0;
  }
  do {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd_ < 0 && errno == EINTR);
  return fd_ < 0 ? errno : 0;
}

bool Output::is_terminal() const {
  return fd_ >= 0 && ::isatty(fd_);
}

std::string Output::name() const {
  return output_name(path_);
}

bool Output::write(const std::uint8_t* data, std::size_t size) {
  if (error_ != 0) return false;
  if (!write_all(fd_, data, size)) {
    error_ = errno;
    return false;
  }
  written_ += size;
  return true;
}

int Output::stamp_like(const std::string& source) {
  if (!replace_ || source == "-") return 0;
  int e = platform::file_ops().copy_times(source.c_str(), replacement_.temporary().c_str());
  return e < 0 ? errno : e;
}

int Output::commit() {
  if (replace_) return replacement_.commit();
  if (fd_ == STDOUT_FILENO) return 0;
  int e = ::close(fd_) == 0 ? 0 : errno;
  fd_ = -1;
  return e;
}

}  // namespace csdkit::tools
