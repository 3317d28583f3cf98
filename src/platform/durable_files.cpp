// Folders, links, copies, durable small files, appended lines, programs run
// in a folder and held signals: see durable_files.h.
#include "platform/durable_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file_io.h"
#include "platform/file_layer.h"
#include "platform/program_search.h"
#include "platform/quiet_read.h"

extern char** environ;

namespace csdkit::platform {

namespace {

// The signals the hold blocks, in the order pending() checks them, so it reports the first of
// these that is pending.
constexpr int kHeld[] = {SIGINT, SIGTERM, SIGHUP};

// Writes all `count` bytes through the file calls' table, so a test can fail any write. errno is
// cleared before each call so that a failure leaving errno at 0 becomes EIO, not a stale value.
// EINTR retries the same bytes, a short write continues with the rest, and a write of zero bytes
// is taken as a full disk (ENOSPC) so the loop cannot spin.
int write_through_table(int fd, const void* data, std::size_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    errno = 0;
    long n = file_ops().write(fd, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    if (n == 0) return ENOSPC;
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Gives an opened file the owner, mode and times of `facts`.
int describe(int fd, const FileFacts& facts) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return errno;
  // The owner is changed only when it differs. If the full change is refused, the group alone is
  // tried when it differs, and either failure is ignored, so ownership is best effort while mode
  // and times are not.
  if ((now.st_uid != facts.uid || now.st_gid != facts.gid) &&
      ::fchown(fd, facts.uid, facts.gid) != 0 && now.st_gid != facts.gid)
    ::fchown(fd, static_cast<uid_t>(-1), facts.gid);
  if (::fchmod(fd, facts.mode & 0777) != 0) return errno;
  const struct timespec times[2] = {facts.atime, facts.mtime};
  if (::futimens(fd, times) != 0) return errno;
  return 0;
}

}  // namespace

// Returns errno when fsync fails, 0 otherwise.
int flush_descriptor(int fd) {
  return ::fsync(fd) == 0 ? 0 : errno;
}

int open_quietly(int folder, const std::string& name, Fd& out) {
  struct stat st {};
  if (int error = open_source_at(folder, name, out, st); error != 0) return error;
  read_without_access_time(out.get());
  return 0;
}

int flush_file_system(int fd) {
  return ::syncfs(fd) == 0 ? 0 : errno;
}

// mkdirat gives EEXIST for anything at the name. The new folder is then opened through
// open_folder_at, so a link put there between the two calls is refused, not followed.
int make_folder(int parent, const std::string& name, mode_t mode, Fd& out) {
  if (::mkdirat(parent, name.c_str(), mode) != 0) return errno;
  return open_folder_at(parent, name, out);
}

int open_folder_at(int parent, const std::string& name, Fd& out) {
  int fd = open_at(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  // O_NOFOLLOW makes the open fail with ELOOP when `name` is a symbolic link; that case becomes
  // FILE_PASSES_LINK, and every other error keeps its errno.
  if (fd < 0) return errno == ELOOP ? FILE_PASSES_LINK : errno;
  out.reset(fd);
  return 0;
}

int folder_names(int folder, std::vector<std::string>& names) {
  // Cleared first so a reused vector holds only this folder's names; the callback appends each
  // name through the context pointer.
  names.clear();
  auto each = [](const char* name, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(name);
  };
  return file_ops().list_folder(folder, each, &names) == 0 ? 0 : errno;
}

FileFacts facts_of(const struct stat& st) {
  FileFacts f;
  // Only the permission bits are kept, so file type and setuid, setgid and sticky bits never reach
  // a copy.
  f.mode = st.st_mode & 0777;
  f.uid = st.st_uid;
  f.gid = st.st_gid;
  f.atime = st.st_atim;
  f.mtime = st.st_mtim;
  f.size = static_cast<std::uint64_t>(st.st_size);
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  return f;
}

int copy_file_as(int from_folder, const std::string& from, int to_folder, const std::string& to,
                 const FileFacts& facts) {
  Fd in;
  if (int error = open_quietly(from_folder, from, in); error != 0) return error;
  // O_EXCL refuses an existing `to` rather than overwriting it, and mode 0600 keeps the bytes
  // private until describe sets the final mode.
  Fd out(open_at(to_folder, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
  if (!out) return errno;
  char buffer[65536];
  int error = 0;
  for (;;) {
    long n = read_some(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    if ((error = write_through_table(out.get(), buffer, static_cast<std::size_t>(n))) != 0) break;
  }
  // Facts are applied after all bytes are written, since writing would change the last-write time.
  // Any failure from here back to the create removes the partial copy.
  if (error == 0) error = describe(out.get(), facts);
  if (error == 0) error = flush_descriptor(out.get());
  if (error == 0 && out.close() != 0) error = EIO;
  if (error != 0) ::unlinkat(to_folder, to.c_str(), 0);
  return error;
}

int link_or_copy(int from_folder, const std::string& from, int to_folder, const std::string& to,
                 bool& linked) {
  linked = false;
  if (::linkat(from_folder, from.c_str(), to_folder, to.c_str(), 0) == 0) {
    linked = true;
    return 0;
  }
  // Only these four refusals (another file system, linking not permitted, too many links, not
  // supported) fall back to a copy; EEXIST and the rest are returned as they are.
  if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP) return errno;
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW reads the facts of the name itself, which the copy then carries over.
  if (::fstatat(from_folder, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  return copy_file_as(from_folder, from, to_folder, to, facts_of(st));
}

int read_small_file(int folder, const std::string& name, std::string& bytes, std::size_t limit) {
  Fd in;
  struct stat st {};
  if (int error = open_source_at(folder, name, in, st); error != 0) return error;
  bytes.clear();
  char buffer[65536];
  for (;;) {
    long n = read_some(in.get(), buffer, sizeof buffer);
    if (n < 0) return errno;
    if (n == 0) return 0;
    // The limit is tested before appending: with limit 10, chunks of 8 then 3 give 11 > 10, so
    // EFBIG is returned with 8 bytes kept, while exactly 10 bytes pass.
    if (bytes.size() + static_cast<std::size_t>(n) > limit) return EFBIG;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

int write_file_durably(int folder, const std::string& name, const std::string& bytes) {
  // A temporary left by an earlier run is removed first, since O_EXCL would refuse it. Any failure
  // up to the rename leaves `name` untouched.
  const std::string temporary = name + ".new";
  ::unlinkat(folder, temporary.c_str(), 0);
  Fd out(open_at(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
  if (!out) return errno;
  int error = write_through_table(out.get(), bytes.data(), bytes.size());
  if (error == 0) error = flush_descriptor(out.get());
  if (error == 0 && out.close() != 0) error = EIO;
  if (error == 0 && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return error;
  }
  // The folder is flushed so the rename itself reaches the disk; an error here comes after `name`
  // was already replaced.
  return flush_descriptor(folder);
}

int AppendFile::create(int folder, const std::string& name, bool exclusive) {
  // Without `exclusive`, O_TRUNC empties an existing file; O_APPEND makes every write land at the
  // end.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_APPEND | (exclusive ? O_EXCL : O_TRUNC);
  int fd = open_at(folder, name.c_str(), flags, 0600);
  if (fd < 0) return errno;
  fd_.reset(fd);
  return 0;
}

int AppendFile::append(const std::string& text) {
  // Until create succeeds, append and flush return EBADF.
  if (!fd_) return EBADF;
  return write_through_table(fd_.get(), text.data(), text.size());
}

int AppendFile::flush() {
  if (!fd_) return EBADF;
  return flush_descriptor(fd_.get());
}

int run_program_in(const std::string& directory, const std::vector<std::string>& argv,
                   int output_fd, int& status) {
  // Set first so `status` is -1 on every error return.
  status = -1;
  if (argv.empty()) return EINVAL;
  const char* path = std::getenv("PATH");
  const std::string program =
      argv[0].find('/') != std::string::npos ? argv[0] : find_program(argv[0], path ? path : "");
  if (program.empty()) return ENOENT;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // Standard input, both outputs and the working directory are set in the child only, so this
  // process's own working directory never changes.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
  ::posix_spawn_file_actions_adddup2(&actions, output_fd, 2);
  ::posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  // The program gets the usual signals: none blocked, SIGPIPE and SIGXFSZ
  // at their defaults (this process ignores them).
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  // The empty mask, with POSIX_SPAWN_SETSIGMASK, unblocks everything in the child, which is how
  // held signals still reach the program.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return error;
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  // A normal exit gives its code; a death by signal gives 128 plus the signal, e.g. SIGKILL (9)
  // gives 137.
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
  return 0;
}

SignalHold::SignalHold() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : kHeld) sigaddset(&held, sig);
  ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

SignalHold::~SignalHold() {
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int SignalHold::pending() const {
  sigset_t pending;
  // A failing sigpending counts as nothing pending.
  if (::sigpending(&pending) != 0) return 0;
  // A signal already blocked before the hold is skipped: that block is the caller's, not this
  // hold's.
  for (int sig : kHeld)
    if (sigismember(&pending, sig) == 1 && sigismember(&previous_, sig) != 1) return sig;
  return 0;
}

}  // namespace csdkit::platform
