// Descriptor-based lookup, sources and replacements: see file_layer.h.
#include "platform/file_layer.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/file_io.h"
#include "platform/process_guard.h"

namespace csdkit::platform {

int open_at(int folder, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    // O_CLOEXEC is always added, so no descriptor opened here survives into a program the process
    // starts with exec.
    fd = ::openat(folder, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}


namespace {

// A named temporary is the prefix, the process number, '-', a number and the suffix;
// is_temporary_name parses exactly this form, so the two must change together.
constexpr const char* kTemporaryPrefix = ".csdkit-";
constexpr const char* kTemporarySuffix = ".tmp";
constexpr int kMaxLinks = 40;

// A fresh name for a named temporary of this process.
std::string temporary_name_for_now() {
  // getrandom with GRND_NONBLOCK may fail or return short before the pool is ready; the clock and
  // a local's address are mixed instead. A name that collides is caught by O_EXCL or linkat's
  // EEXIST, and the caller draws another.
  unsigned number = 0;
  if (::getrandom(&number, sizeof number, GRND_NONBLOCK) != sizeof number)
    number = static_cast<unsigned>(::clock()) ^
             static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&number));
  return kTemporaryPrefix + std::to_string(::getpid()) + "-" + std::to_string(number) +
         kTemporarySuffix;
}

mode_t new_file_mode() {
  // The umask can only be read by setting it, so it is set to 0 and restored at once; a mask of
  // 022 gives 0666 & ~022 = 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The kernel's own beneath-lookup; ENOSYS when it has none.
int openat2_beneath(int root, const char* relative, int flags) {
  // The open_how is zeroed, so its mode and any field not set here stay zero.
  struct open_how how {};
  how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
  // RESOLVE_BENEATH makes the kernel fail with EXDEV on any step out of root, RESOLVE_NO_SYMLINKS
  // with ELOOP on a link in any component; open_beneath maps both to FILE_* codes.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  // Retries are capped, so a lookup that keeps racing renames ends with -1 and errno EAGAIN
  // instead of looping.
  for (int attempt = 0; attempt < 16; ++attempt) {
    long fd = ::syscall(SYS_openat2, root, relative, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN: a rename elsewhere raced the lookup; the kernel asks for a retry.
    if (errno != EINTR && errno != EAGAIN) break;
  }
  return -1;
}

}  // namespace

int open_beneath_by_components(int root, const std::string& relative, int flags, Fd& out) {
  // An O_PATH handle on root itself, so the walk can replace `current` step by step without ever
  // closing the caller's root descriptor.
  Fd current(open_at(root, ".", O_PATH | O_DIRECTORY));
  if (!current) return errno;
  std::string::size_type start = 0;
  for (;;) {
    std::string::size_type slash = relative.find('/', start);
    const bool last = slash == std::string::npos;
    // "a/b/c" yields "a" and "b" as folder steps and "c" as the last part; "a//b" yields an empty
    // part, skipped below like ".".
    const std::string part = relative.substr(start, last ? std::string::npos : slash - start);
    // ".." is refused in any position, even in "a/../b", which would end inside root.
    if (part == "..") return FILE_OUTSIDE_ROOT;
    if (last) {
      // A trailing '/' leaves an empty last part, so "a/b/" opens the folder b itself as ".".
      const char* name = part.empty() ? "." : part.c_str();
      // O_NOFOLLOW makes a final link fail with ELOOP, reported as FILE_PASSES_LINK; the caller's
      // flags are otherwise kept.
      int fd = open_at(current.get(), name, flags | O_NOFOLLOW);
      if (fd < 0) return errno == ELOOP ? FILE_PASSES_LINK : errno;
      out.reset(fd);
      return 0;
    }
    if (!part.empty() && part != ".") {
      // An intermediate step needs no read permission with O_PATH, and fails on anything that is
      // not a folder.
      int fd = open_at(current.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
      if (fd < 0) {
        int error = errno;
        struct stat st {};
        // With O_PATH | O_NOFOLLOW a link component is opened as the link itself and O_DIRECTORY
        // then fails with ENOTDIR, not ELOOP, so a look without following tells a link apart from
        // a plain file in the way.
        if (error == ENOTDIR &&
            ::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
          return FILE_PASSES_LINK;
        return error;
      }
      // Resetting `current` closes the previous step's handle, so the walk holds at most two of
      // its own descriptors at once.
      current.reset(fd);
    }
    // A last part has returned above, so `slash` is a real position here.
    start = slash + 1;
  }
}

namespace {

// Splits at the last '/': "x" gives folder "." and name "x", "/x" gives "/" and "x", and "a/b/"
// gives "a/b" and an empty name, which callers treat as a folder.
std::string folder_part(const std::string& path, std::string& name) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) {
    name = path;
    return ".";
  }
  name = path.substr(slash + 1);
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

const char* error_text(int error) {
  // The FILE_* codes are matched first; every other number goes to strerror.
  switch (error) {
    case FILE_NOT_REGULAR:
      return "Not a regular file";
    case FILE_PASSES_LINK:
      return "A symbolic link is in the way";
    case FILE_OUTSIDE_ROOT:
      return "Leads outside its directory";
    case FILE_SAME_FILE:
      return "Is the same file as the source";
    default:
      return std::strerror(error);
  }
}

Fd& Fd::operator=(Fd&& other) noexcept {
  // reset closes the descriptor this Fd held, if any, before taking over the other's.
  if (this != &other) reset(other.release());
  return *this;
}

// Ownership passes to the caller; this Fd no longer closes it.
int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::reset(int fd) {
  // The close result is dropped here; close() is the call that reports it.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int Fd::close() {
  if (fd_ < 0) return 0;
  // fd_ is cleared whatever close returns, so the destructor never closes the same number a second
  // time.
  int result = ::close(fd_) == 0 ? 0 : errno;
  fd_ = -1;
  return result;
}

int open_folder(const std::string& path, Fd& folder) {
  // An empty path means the current directory; links along the path are followed.
  int fd = open_at(AT_FDCWD, path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return errno;
  folder.reset(fd);
  return 0;
}

int open_beneath(int root, const std::string& relative, int flags, Fd& out) {
  // An empty path is ENOENT and an absolute one FILE_OUTSIDE_ROOT before any lookup, so both
  // lookups see only relative paths.
  if (relative.empty() || relative[0] == '/') return relative.empty() ? ENOENT : FILE_OUTSIDE_ROOT;
  int fd = openat2_beneath(root, relative.c_str(), flags);
  if (fd >= 0) {
    out.reset(fd);
    return 0;
  }
  // ENOSYS, EPERM and E2BIG say openat2 itself is unavailable or its argument refused, not that
  // the path is bad, so the component walk redoes the lookup; ELOOP and EXDEV are the kernel's
  // refusals of a link and of a way out.
  switch (errno) {
    case ENOSYS:
    case EPERM:  // a seccomp filter refusing the call
    case E2BIG:
      return open_beneath_by_components(root, relative, flags, out);
    case ELOOP:
      return FILE_PASSES_LINK;
    case EXDEV:
      return FILE_OUTSIDE_ROOT;
    default:
      return errno;
  }
}

int place_beneath(int root, const std::string& relative, Place& place) {
  std::string name;
  const std::string folder = folder_part(relative, name);
  // A final ".." would name a folder above the one opened.
  if (name == "..") return FILE_OUTSIDE_ROOT;
  if (name.empty() || name == ".") return EISDIR;
  // folder_part yields "/" only for a path like "/x", which is absolute.
  if (folder == "/") return FILE_OUTSIDE_ROOT;
  // Only the folder part is opened; the name stays text, so the caller can create, stat or replace
  // it relative to place.folder.
  int error = open_beneath(root, folder, O_RDONLY | O_DIRECTORY, place.folder);
  if (error != 0) return error;
  place.name = name;
  return 0;
}

int place_of(const std::string& path, bool resolve_links, Place& place) {
  std::string target = path;
  if (resolve_links) {
    // Each hop reads one link and retargets at what it names; a relative link is taken from the
    // link's own folder, so "dir/link" holding "../f" becomes "dir/../f".
    for (int hops = 0;; ++hops) {
      struct stat st {};
      // The loop stops at anything that is not a link, including a name that does not exist, so a
      // dangling link leads to the place of its missing target.
      if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
      // A chain longer than kMaxLinks, or a loop of links, ends with ELOOP.
      if (hops == kMaxLinks) return ELOOP;
      // st_size gives the link text's length; when it is 0 a fixed length is used instead, and
      // readlink's count then trims the string to what it wrote.
      std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
      ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
      if (n < 0) return errno;
      link.resize(static_cast<std::size_t>(n));
      if (link.empty()) return ENOENT;
      if (link[0] == '/') {
        target = link;
      } else {
        std::string ignored;
        target = folder_part(target, ignored) + "/" + link;
      }
    }
  }
  std::string name;
  const std::string folder = folder_part(target, name);
  // A path ending in '/', "." or ".." names a folder, never a file to replace.
  if (name.empty() || name == "." || name == "..") return EISDIR;
  // Unlike place_beneath, the folder is opened by plain path, so links in the folder part are
  // followed.
  int error = open_folder(folder, place.folder);
  if (error != 0) return error;
  place.name = name;
  return 0;
}

int stat_at(const Place& place, struct stat& st) {
  // AT_SYMLINK_NOFOLLOW reports a link as a link rather than as what it points to.
  return ::fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0
                                                                                          : errno;
}

int open_source_at(int folder, const std::string& name, Fd& source, struct stat& st) {
  // Looked at first, so that a device is not even opened.
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (S_ISLNK(st.st_mode)) return FILE_PASSES_LINK;
  if (!S_ISREG(st.st_mode)) return FILE_NOT_REGULAR;
  // O_NONBLOCK keeps the open of a FIFO that took the file's place since the look from waiting for
  // a writer; O_NOCTTY keeps a terminal from becoming the controlling one.
  Fd fd(open_at(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd) return errno == ELOOP ? FILE_PASSES_LINK : errno;
  // What was opened decides; it may have changed since the look.
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return FILE_NOT_REGULAR;
  // Blocking reads are restored only once the file is known to be regular.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  source = std::move(fd);
  return 0;
}

int open_source_beneath(int root, const std::string& relative, Fd& source, struct stat& st) {
  Place place;
  int error = place_beneath(root, relative, place);
  if (error != 0) return error;
  return open_source_at(place.folder.get(), place.name, source, st);
}

int open_source_path(const std::string& path, Fd& source, struct stat& st) {
  Place place;
  // A final link is not followed here; open_source_at refuses it as FILE_PASSES_LINK.
  int error = place_of(path, false, place);
  if (error != 0) return error;
  return open_source_at(place.folder.get(), place.name, source, st);
}

long read_some(int fd, void* buffer, std::size_t count) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, count);
    // 0 is end of file; -1 returns with errno for any error but EINTR, which is retried.
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

int write_all(int fd, const void* data, std::size_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    ssize_t n = ::write(fd, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write of 0 bytes made no progress; ENOSPC ends the loop instead of spinning.
    if (n == 0) return ENOSPC;
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return 0;
}

bool is_temporary_name(const char* name, long& pid) {
  const std::size_t prefix = std::strlen(kTemporaryPrefix);
  if (std::strncmp(name, kTemporaryPrefix, prefix) != 0) return false;
  const char* p = name + prefix;
  long value = 0;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') {
    // A number that grows past the bound rejects the whole name, so the value stays bounded.
    if (value > 1000000000) return false;
    value = value * 10 + (*p++ - '0');
  }
  // At least one digit, '-', at least one digit and the exact suffix: ".csdkit-12-34.tmp" gives
  // pid 12, while ".csdkit--34.tmp" and ".csdkit-12-.tmp" are no temporaries.
  if (p == digits || *p++ != '-') return false;
  digits = p;
  while (*p >= '0' && *p <= '9') ++p;
  if (p == digits || std::strcmp(p, kTemporarySuffix) != 0) return false;
  pid = value;
  return true;
}

int remove_stale_temporaries(int folder) {
  std::vector<std::string> names;
  // The lambda captures nothing, so it converts to the plain function pointer list_folder takes;
  // the vector comes through `context`.
  auto each = [](const char* name, void* context) {
    long pid = 0;
    if (is_temporary_name(name, pid))
      static_cast<std::vector<std::string>*>(context)->push_back(name);
  };
  // Names are gathered first and unlinked afterwards, so the folder is never changed while it is
  // read.
  file_ops().list_folder(folder, each, &names);
  int removed = 0;
  const long self = static_cast<long>(::getpid());
  for (const std::string& name : names) {
    long pid = 0;
    // This process's own temporaries and a pid of 0 or less are never touched.
    if (!is_temporary_name(name.c_str(), pid) || pid == self || pid <= 0) continue;
    // Signal 0 only probes: success, or any error but ESRCH (EPERM for another user's live
    // process), means the process may exist, so its file stays.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    if (::unlinkat(folder, name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

int Replacement::begin(const Place& place, bool unnamed, bool sweep) {
  // Any earlier temporary is dropped and the flags reset, so a Replacement can be reused.
  discard();
  have_owner_ = false;
  have_times_ = false;
  finished_ = false;
  struct stat old {};
  // A folder at the name is refused, a missing name means a new file (mode 0 marks it), and any
  // other failure is returned.
  if (::fstatat(place.folder.get(), place.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(old.st_mode)) return EISDIR;
  } else if (errno != ENOENT) {
    return errno;
  } else {
    old.st_mode = 0;
  }
  // A link, device or other non-regular node gives no owner or mode to copy, so it is treated like
  // a new file.
  if (S_ISREG(old.st_mode)) {
    mode_ = old.st_mode & 0777;
    have_owner_ = true;
    uid_ = old.st_uid;
    gid_ = old.st_gid;
  } else {
    mode_ = new_file_mode();
  }
  // The folder is duplicated, so the caller's Place may be closed while the replacement lives on.
  int dup = ::fcntl(place.folder.get(), F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return errno;
  folder_.reset(dup);
  name_ = place.name;
  if (sweep) remove_stale_temporaries(folder_.get());

  if (unnamed) {
    // O_TMPFILE makes a file with no name in the folder, so nothing is left if the process dies;
    // link_unnamed names it later.
    int fd = open_at(folder_.get(), ".", O_TMPFILE | O_WRONLY, 0600);
    if (fd >= 0) {
      fd_.reset(fd);
      return 0;
    }
    // Only a file system without unnamed files falls back to a name.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      int error = errno;
      folder_.reset();
      return error;
    }
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name_for_now();
    // The name is registered before the create, so the file never exists unregistered; it is
    // forgotten again if the create fails.
    slot_ = ProcessGuard::remember(folder_.get(), name.c_str());
    // O_EXCL | O_NOFOLLOW make the create fail on any existing entry, a link included, instead of
    // opening it; EEXIST draws another name.
    int fd = open_at(folder_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      fd_.reset(fd);
      temporary_ = name;
      return 0;
    }
    int error = errno;
    ProcessGuard::forget(slot_);
    slot_ = -1;
    if (error != EEXIST) {
      folder_.reset();
      return error;
    }
  }
  folder_.reset();
  return EEXIST;
}

int Replacement::write(const void* data, std::size_t count) {
  if (!fd_) return EBADF;
  // errno is cleared, so a short count with errno untouched (the table's write stopping at no
  // progress) is reported as ENOSPC.
  errno = 0;
  long n = file_ops().write(fd_.get(), data, count);
  if (n >= 0 && static_cast<std::size_t>(n) == count) return 0;
  return errno != 0 ? errno : ENOSPC;
}

void Replacement::set_times(const struct timespec& access, const struct timespec& modification) {
  // Only stored; finish applies them after the last write, which would otherwise move the
  // modification time.
  times_[0] = access;
  times_[1] = modification;
  have_times_ = true;
}

int Replacement::stamp(const struct timespec& access, const struct timespec& modification) {
  if (!fd_) return EBADF;
  const struct timespec times[2] = {access, modification};
  // Cleared, so finish does not later apply times from an earlier set_times over these.
  have_times_ = false;
  return ::futimens(fd_.get(), times) == 0 ? 0 : errno;
}

int Replacement::link_unnamed() {
  // /proc/self/fd/N names the open unnamed file; linking it is the fallback when linkat with
  // AT_EMPTY_PATH is refused with ENOENT or EPERM.
  const std::string proc = "/proc/self/fd/" + std::to_string(fd_.get());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name_for_now();
    slot_ = ProcessGuard::remember(folder_.get(), name.c_str());
    int result = ::linkat(fd_.get(), "", folder_.get(), name.c_str(), AT_EMPTY_PATH);
    if (result != 0 && (errno == ENOENT || errno == EPERM))
      result = ::linkat(AT_FDCWD, proc.c_str(), folder_.get(), name.c_str(), AT_SYMLINK_FOLLOW);
    if (result == 0) {
      temporary_ = name;
      return 0;
    }
    int error = errno;
    ProcessGuard::forget(slot_);
    slot_ = -1;
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

int Replacement::finish(bool flush) {
  if (!fd_) return EBADF;
  // A finished replacement returns 0 at once, so place() after finish() does not redo the stamps,
  // owner or link.
  if (finished_) return 0;
  const int fd = fd_.get();
  int error = 0;
  if (have_times_ && ::futimens(fd, times_) != 0) error = errno;
  // A failed fchown does not fail the finish; only a failed fstat does.
  if (error == 0 && have_owner_) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) {
      error = errno;
    } else if (now.st_uid != uid_ || now.st_gid != gid_) {
      // The owner where the process may set it, else at least the group.
      if (::fchown(fd, uid_, gid_) != 0 && now.st_gid != gid_)
        ::fchown(fd, static_cast<uid_t>(-1), gid_);
    }
  }
  // The mode is set after the owner, since a change of owner can alter the mode bits.
  if (error == 0 && ::fchmod(fd, mode_) != 0) error = errno;
  // The flush comes before an unnamed file is named and before place() renames, so the data is on
  // disk before any name points at it.
  if (error == 0 && flush && file_ops().flush(fd) != 0) error = errno;
  if (error == 0 && !named()) error = link_unnamed();
  // Any failure discards: the temporary is unlinked and forgotten, and the destination is never
  // touched.
  if (error != 0) {
    discard();
    return error;
  }
  finished_ = true;
  return 0;
}

int Replacement::place() {
  if (int error = finish(false); error != 0) return error;
  // Both names are relative to one folder descriptor, so the rename swaps the destination in one
  // step and no change to the path above it can divert it.
  if (::renameat(folder_.get(), temporary_.c_str(), folder_.get(), name_.c_str()) != 0) {
    int error = errno;
    discard();
    return error;
  }
  // The temporary's name is now the destination, so it is forgotten rather than unlinked.
  forget_temporary();
  // The rename is done and the data was flushed before it: a failing close
  // changes nothing now.
  fd_.reset();
  folder_.reset();
  finished_ = false;
  return 0;
}

int Replacement::commit() {
  if (int error = finish(true); error != 0) return error;
  // The folder is duplicated before place() closes folder_, and the copy is flushed afterwards so
  // the rename reaches the disk; a failed dup only leaves the folder unflushed.
  Fd folder(::fcntl(folder_.get(), F_DUPFD_CLOEXEC, 0));
  if (int error = place(); error != 0) return error;
  // A folder that cannot be flushed changes nothing now.
  if (folder) file_ops().flush(folder.get());
  return 0;
}

void Replacement::forget_temporary() {
  // Unregistering keeps a later signal from removing a file that is now the destination or the
  // caller's.
  ProcessGuard::forget(slot_);
  slot_ = -1;
  temporary_.clear();
}

std::string Replacement::release() {
  // The name is copied before forget_temporary clears it; the file stays in the folder.
  std::string name = temporary_;
  forget_temporary();
  fd_.reset();
  folder_.reset();
  finished_ = false;
  return name;
}

void Replacement::discard() {
  // Only a named temporary needs unlinking; an unnamed one vanishes when fd_ is closed below.
  if (!temporary_.empty()) ::unlinkat(folder_.get(), temporary_.c_str(), 0);
  forget_temporary();
  fd_.reset();
  folder_.reset();
  finished_ = false;
}

int OutputFile::open(const std::string& path, const struct stat* source) {
  discard();
  Place place;
  // A destination that is a link resolves to its target, so the link stays and the target is
  // replaced.
  if (int error = place_of(path, true, place); error != 0) return error;
  struct stat st {};
  const int found = stat_at(place, st);
  if (found != 0 && found != ENOENT) return found;
  // The same device and inode means the same file, whatever path or link reached it; checked
  // before anything is created.
  if (found == 0 && source != nullptr && st.st_dev == source->st_dev && st.st_ino == source->st_ino)
    return FILE_SAME_FILE;
  if (found == 0 && S_ISDIR(st.st_mode)) return EISDIR;
  // A pipe or device is opened for writing in place; a link found here is replaced like a regular
  // file, not written through.
  if (found == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    Fd fd(open_at(place.folder.get(), place.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY));
    if (!fd) return errno;
    // The opened object is checked again, since what stands at the name may have changed since
    // stat_at.
    if (::fstat(fd.get(), &st) != 0) return errno;
    if (source != nullptr && st.st_dev == source->st_dev && st.st_ino == source->st_ino)
      return FILE_SAME_FILE;
    if (!S_ISREG(st.st_mode)) {
      in_place_ = std::move(fd);
      return 0;
    }
    // It became a regular file meanwhile: replaced like one.
  }
  // Defaults: an unnamed temporary where possible, and a sweep of the folder first.
  if (int error = replacement_.begin(place); error != 0) return error;
  replacing_ = true;
  return 0;
}

int OutputFile::write(const void* data, std::size_t count) {
  if (replacing_) return replacement_.write(data, count);
  if (!in_place_) return EBADF;
  return write_all(in_place_.get(), data, count);
}

int OutputFile::commit() {
  if (replacing_) {
    // Cleared first: a failed commit has already discarded the temporary, so nothing remains to
    // commit.
    replacing_ = false;
    return replacement_.commit();
  }
  // For a file written in place, the close's own result is the commit's result.
  return in_place_.close();
}

void OutputFile::discard() {
  replacement_.discard();
  replacing_ = false;
  in_place_.reset();
}

}  // namespace csdkit::platform
