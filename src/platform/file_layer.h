// The file layer every program uses: descriptors, not paths, from the first
// open on.
//
// Why: a folder that someone else may write (a served CD-ROM image is the
// usual case) can change between two calls by path. A folder component can
// become a symbolic link to somewhere outside, a temporary file can be
// swapped for a link to a file that must not change. So a path is looked up
// once, and everything after that is done through what the lookup gave:
//
// - A root (the image or product directory, the CSD's directory) is opened
//   once. Entries below it are resolved beneath that descriptor, component
//   by component, never following a symbolic link and never leaving the root
//   (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has
//   it, else openat with O_NOFOLLOW per component and ".." refused). A link
//   is reported as FILE_PASSES_LINK, a way out as FILE_OUTSIDE_ROOT.
//
// - A source is opened without following a final link and without blocking
//   (O_NOFOLLOW | O_NONBLOCK), then examined with fstat: anything but a
//   regular file is refused (FILE_NOT_REGULAR). A pipe or a device would
//   otherwise hang the program or feed it without end.
//
// - A file is replaced by a Replacement: a new file made in the already
//   opened folder (unnamed with O_TMPFILE where the file system has it, else
//   a hidden ".csdkit-PID-N.tmp" created with O_EXCL), written, stamped
//   (futimens), given its owner (fchown) and mode (fchmod), flushed (fsync),
//   all through its descriptor, and only then put in place with renameat
//   relative to the folder descriptor. The destination is at every moment
//   the old file or the new one.
//
// Owner and mode of a replacement: the old file's permission bits without
// setuid, setgid and sticky, and the old file's owner and group as far as
// the process may set them; a new file gets 0666 less the umask, as created
// files usually do. Special bits are never carried over: a program that was
// setuid for its old owner must not become setuid for whoever replaces it.
//
// Named temporaries are registered with the process guard (see
// process_guard.h) so that an interrupting signal removes them; one left by
// a process that was killed outright is removed by the next replacement in
// the same folder, once no process of that number exists.
//
// Every function returns 0 or an error: an errno value or one of the FILE_*
// codes below; error_text() gives the words for either.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace csdkit::platform {

// The layer's own errors, beyond errno's.
inline constexpr int FILE_NOT_REGULAR = 0x10001;   // a pipe, device, folder or link
inline constexpr int FILE_PASSES_LINK = 0x10002;   // a component is a symbolic link
inline constexpr int FILE_OUTSIDE_ROOT = 0x10003;  // the path leaves its root
inline constexpr int FILE_SAME_FILE = 0x10004;     // the destination is the source

// The words for an errno value or a FILE_* code.
const char* error_text(int error);

// An owned descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);
  // Closes and reports whether the close succeeded (0 or errno).
  int close();

 private:
  int fd_ = -1;
};

// Opens a folder by path; links in the path are followed (the path is the
// caller's own choice, a typed directory or the current one).
int open_folder(const std::string& path, Fd& folder);

// Opens `relative` ('/' separators) beneath `root` with `flags`, following
// no symbolic link and never leaving root.
int open_beneath(int root, const std::string& relative, int flags, Fd& out);

// The same lookup done component by component with O_NOFOLLOW and ".."
// refused, which open_beneath falls back to where the kernel has no openat2.
int open_beneath_by_components(int root, const std::string& relative, int flags, Fd& out);

// A file's place: its folder, opened, and its name there.
struct Place {
  Fd folder;
  std::string name;
};

// The place of `relative` beneath `root`: every folder component resolved as
// open_beneath does. EISDIR when the name is empty or ends in a separator.
int place_beneath(int root, const std::string& relative, Place& place);

// The place of `path` by path (links in the folder part followed). With
// `resolve_links`, a final symbolic link is followed (up to 40 of them) to
// the file it names, whose place is taken instead: replacing a linked file
// keeps the link and replaces what it points to.
int place_of(const std::string& path, bool resolve_links, Place& place);

// What stands at a name in a folder, without following a link: 0 and `st`,
// or ENOENT, or another errno value.
int stat_at(const Place& place, struct stat& st);

// Opens the source `name` in `folder` for reading: a final link is not
// followed, the open does not block, and only a regular file is accepted.
// `st` receives its status.
int open_source_at(int folder, const std::string& name, Fd& source, struct stat& st);
// The same for a whole relative path beneath a root.
int open_source_beneath(int root, const std::string& relative, Fd& source, struct stat& st);
// The same by path, for files found by path (level files, the CSD list): a
// final link is not followed, nothing but a regular file is accepted.
int open_source_path(const std::string& path, Fd& source, struct stat& st);

// openat with O_CLOEXEC added and EINTR retried: the descriptor, or -1 with
// errno.
int open_at(int folder, const char* name, int flags, mode_t mode = 0);

// Reads up to `count` bytes (EINTR retried); the count, or -1 with errno.
long read_some(int fd, void* buffer, std::size_t count);
// Writes everything: 0, or an errno value (ENOSPC for a write that made no
// progress).
int write_all(int fd, const void* data, std::size_t count);

// One replacement of one file: see the top of this file.
class Replacement {
 public:
  Replacement() = default;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement() { discard(); }

  // Starts replacing `place.name` in `place.folder` (the folder descriptor
  // is duplicated and kept). EISDIR when a folder stands there. With `sweep`,
  // stale temporaries of dead processes in the folder are removed first; a
  // run that replaces many files sweeps each folder once itself and passes
  // false, since a sweep reads the whole folder. With `unnamed` false the
  // temporary is always a named one.
  int begin(const Place& place, bool unnamed = true, bool sweep = true);

  // The temporary's descriptor, open for writing; -1 before begin.
  int fd() const { return fd_.get(); }
  // The folder the replacement is made in (a journal names the temporary
  // there); -1 before begin and after place.
  int folder() const { return folder_.get(); }
  // Whether the temporary has a name in the folder (no O_TMPFILE).
  bool named() const { return !temporary_.empty(); }
  const std::string& temporary_name() const { return temporary_; }

  // Appends bytes through the file calls' table (so tests can inject a full
  // disk): 0 or an errno value.
  int write(const void* data, std::size_t count);

  // Stamps the new file with these last-access and last-write times at
  // commit(), after the last write.
  void set_times(const struct timespec& access, const struct timespec& modification);
  // Stamps it now, for a caller that has written everything: 0 or an errno
  // value (a failure to stamp is then told apart from one to put in place).
  int stamp(const struct timespec& access, const struct timespec& modification);
  // Gives the new file these permission bits instead of the old file's
  // (special bits are dropped all the same).
  void set_mode(mode_t mode) { mode_ = mode & 0777; }

  // The commit in two steps, for a caller that puts several files in place
  // together or records the temporary before it is placed:
  //
  // finish() gives the new file its stamps, owner and mode and, with `flush`,
  // flushes it; the temporary stays where it is (an unnamed one is given a
  // name then, so that a journal can name it). place() renames it over the
  // destination and does not flush the folder: the caller flushes each
  // folder once, after its last file. Each returns 0, or an errno value with
  // the temporary removed and the destination as it was.
  int finish(bool flush = true);
  int place();

  // finish(), place(), then a flush of the folder. 0, or an errno value with
  // the temporary removed and the destination as it was.
  int commit();

  // Drops the temporary, if there is one.
  void discard();

  // Hands a finished named temporary over to the caller, who names it in a
  // journal and puts it in place later: it stays in the folder, and this
  // replacement forgets it (nor will a signal remove it). Its name.
  std::string release();

 private:
  int link_unnamed();
  void forget_temporary();

  Fd folder_;
  Fd fd_;
  std::string name_;
  std::string temporary_;  // name of a named temporary, "" when unnamed or none
  int slot_ = -1;          // its registration with the process guard
  mode_t mode_ = 0;
  bool have_owner_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool have_times_ = false;
  bool finished_ = false;
  struct timespec times_[2] = {};
};

// A destination named on a command line. A regular file, or a name where
// nothing is yet, is replaced through a Replacement; a final symbolic link
// is followed to the file it names, and that file is replaced while the link
// stays. Anything else (a pipe, a device) is written in place and gets
// neither stamps nor mode. A destination that is the source itself, through
// any link, is refused with FILE_SAME_FILE before anything changes.
class OutputFile {
 public:
  // `source` is the status of the opened source, or null when there is none
  // to compare with.
  int open(const std::string& path, const struct stat* source);

  int fd() const { return replacing_ ? replacement_.fd() : in_place_.get(); }
  bool replacing() const { return replacing_; }
  Replacement& replacement() { return replacement_; }

  // 0 or an errno value.
  int write(const void* data, std::size_t count);
  // Puts a replacement in place, or closes a file written in place.
  int commit();
  void discard();

 private:
  Replacement replacement_;
  Fd in_place_;
  bool replacing_ = false;
};

// Removes the named temporaries in `folder` left by processes that no longer
// exist; the count removed.
int remove_stale_temporaries(int folder);

// Whether a name is one of this program's named temporaries; `pid` receives
// the process number in it.
bool is_temporary_name(const char* name, long& pid);

}  // namespace csdkit::platform
