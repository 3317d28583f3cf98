// A tree removed with async-signal-safe calls only: see tree_removal.h.
#include "platform/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace csdkit::platform {

namespace {

// Each level of recursion holds a 2048-byte buffer on the stack, so 64 levels bound the stack at
// roughly 128 KiB.
constexpr int kMaxDepth = 64;
constexpr int kPasses = 4;

// The records that getdents64 returns; the name runs past the declared single byte, and d_reclen
// gives each record's full length.
struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

// Matches only "." and "..".
bool is_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Removes what `folder` holds; true when a pass found it empty.
bool empty_folder(int folder, int depth) {
  alignas(8) char buffer[2048];
  for (int pass = 0; pass < kPasses; ++pass) {
    // Rewinding sends each pass through the whole folder again, so it sees entries that were added
    // during the previous pass.
    if (::lseek(folder, 0, SEEK_SET) < 0) return false;
    bool found = false;
    for (;;) {
      const long n = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        const auto* d = reinterpret_cast<const LinuxDirent64*>(buffer + at);
        at += d->d_reclen;
        if (is_dot(d->d_name)) continue;
        found = true;
        // Unlinking first removes files and links without opening them; when it fails, the entry
        // is taken to be a folder and is entered.
        if (::unlinkat(folder, d->d_name, 0) == 0 || errno == ENOENT) continue;
        // A folder deeper than the limit is left where it is, and the pass goes on.
        if (depth >= kMaxDepth) continue;
        const int sub =
            ::openat(folder, d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        empty_folder(sub, depth + 1);
        ::close(sub);
        ::unlinkat(folder, d->d_name, AT_REMOVEDIR);
      }
    }
    // Only a pass that meets no entry proves the folder is empty; four passes that each find
    // something give false.
    if (!found) return true;
  }
  return false;
}

}  // namespace

int remove_tree_at(int folder, const char* name) {
  int error = 0;
  for (int pass = 0; pass < kPasses; ++pass) {
    const int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // A name that is already gone counts as removed.
      if (errno == ENOENT) return 0;
      // Not a folder: a file or a link, removed as it is.
      return ::unlinkat(folder, name, 0) == 0 || errno == ENOENT ? 0 : errno;
    }
    // The result is ignored here: the removal of the folder below shows whether emptying it
    // worked, and a failure leads to another pass.
    empty_folder(fd, 0);
    ::close(fd);
    if (::unlinkat(folder, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
    error = errno;
  }
  return error;
}

}  // namespace csdkit::platform
