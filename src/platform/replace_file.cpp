// Temporary file plus rename: see replace_file.h.
#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/file_io.h"

namespace csdkit::platform {

namespace {

// Numbers each temporary within this process; with the process id in the name, temporaries from
// threads or from other processes writing to the same folder get different names.
std::atomic<unsigned> g_counter{0};

// The part of the path before its last slash, for example "a/b/c" gives "a/b", "c" gives "." and
// "/c" gives "/".
std::string folder_of(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Opens the path, retrying when a signal interrupts the open, and flushes it; 0 or the errno of
// the open or fsync that failed.
int sync_path(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  int result = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

}  // namespace

bool replaceable_by_rename(const char* destination) {
  struct stat st {};
  // lstat judges a link itself, not its target; a destination that does not exist yet may simply
  // be created by the rename.
  if (::lstat(native_path(destination).c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode);
}

int FileReplacement::begin(const char* destination) {
  // Dropping any earlier temporary first means that calling begin() a second time does not leave
  // the first temporary behind.
  discard();
  destination_ = native_path(destination);
  if (destination_.empty()) return ENOENT;
  if (destination_.back() == '/') return EISDIR;
  struct stat old {};
  bool replacing = ::stat(destination_.c_str(), &old) == 0;
  if (replacing && S_ISDIR(old.st_mode)) return EISDIR;

  const std::string folder = folder_of(destination_);
  // O_EXCL refuses a name already taken; each retry takes a fresh counter value, up to 100 names,
  // and then gives EEXIST.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = folder + (folder.back() == '/' ? "" : "/") + ".csdkit-" +
                       std::to_string(::getpid()) + "-" + std::to_string(++g_counter) + ".tmp";
    int fd;
    do {
      fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    fd_ = fd;
    temporary_ = name;
    // The low 12 bits keep the setuid, setgid and sticky bits along with the permissions.
    mode_ = replacing ? static_cast<int>(old.st_mode & 07777) : -1;
    return 0;
  }
  return EEXIST;
}

int FileReplacement::close_temporary() {
  if (fd_ < 0) return 0;
  int result = ::close(fd_) == 0 ? 0 : errno;
  fd_ = -1;
  return result;
}

int FileReplacement::commit() {
  if (temporary_.empty()) return ENOENT;
  int error = 0;
  // A writer that closed the handle has its data flushed by reopening the temporary by path
  // instead.
  if (fd_ >= 0) {
    if (::fsync(fd_) != 0) error = errno;
    int closed = close_temporary();
    if (error == 0) error = closed;
  } else {
    error = sync_path(temporary_, O_RDONLY);
  }
  // The old file's permissions are given only now, so that the replacement
  // of a read-only file could be written until it was complete.
  if (error == 0 && mode_ >= 0 && ::chmod(temporary_.c_str(), static_cast<mode_t>(mode_)) != 0)
    error = errno;
  // The rename swaps the file in one step, so the destination is never half written.
  if (error == 0 && ::rename(temporary_.c_str(), destination_.c_str()) != 0) error = errno;
  if (error != 0) {
    discard();
    return error;
  }
  // The temporary's name no longer exists after the rename, and clearing it keeps discard() and
  // the destructor from unlinking anything.
  temporary_.clear();
  // The rename is done; a folder that cannot be flushed changes nothing now.
  sync_path(folder_of(destination_), O_RDONLY | O_DIRECTORY);
  return 0;
}

void FileReplacement::discard() {
  close_temporary();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace csdkit::platform
