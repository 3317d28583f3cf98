// Low-level file calls on small integer handles, routed through a table of
// function pointers so tests can inject failures (failed opens and reads,
// short writes, full disks, failing closes and flushes) and count calls (the
// folder listings and flushes of an install).
//
// The table in use is immutable: a program never changes it, and a test
// installs its own through a FileOpsScope for the scope's lifetime, before it
// starts the code under test and after that code's threads have ended. What
// is swapped is one atomic pointer, so a worker thread that reads the table
// while it is being installed sees the old one or the new one, never a mix.
//
// Paths may use the backslash as separator: every call that touches the file
// system maps each backslash to '/' first.
#pragma once

#include <cstddef>
#include <string>

namespace csdkit::platform {

struct FileOps {
  int (*open)(const char* path, int flags, int mode);
  long (*read)(int handle, void* buffer, std::size_t count);
  long (*write)(int handle, const void* buffer, std::size_t count);
  int (*close)(int handle);
  // Flushes a file or folder to the disk (fsync): 0, or -1 with errno.
  int (*flush)(int handle);
  // Flushes the whole file system that `handle` lies on (syncfs): 0, or -1
  // with errno.
  int (*flush_file_system)(int handle);
  // Reads every name of the opened folder `folder` (but "." and ".."),
  // calling `each` for each: 0, or -1 with errno.
  int (*list_folder)(int folder, void (*each)(const char* name, void* context), void* context);
};

// The POSIX implementation.
const FileOps& posix_file_ops();

// The table in use.
const FileOps& file_ops();

// Installs `ops` (which must outlive the scope) for the scope's lifetime and
// restores the table that was in use before.
class FileOpsScope {
 public:
  explicit FileOpsScope(const FileOps& ops);
  ~FileOpsScope();
  FileOpsScope(const FileOpsScope&) = delete;
  FileOpsScope& operator=(const FileOpsScope&) = delete;

 private:
  const FileOps* previous_;
};

// Maps each backslash of a path to '/'.
std::string native_path(const char* path);

// Open flags for the channel layer (binary is the only mode on this platform).
int open_read_flags();
int open_create_flags();  // write-only, create, truncate
int create_permission();  // read and write for the owner (and group/others, less umask)

}  // namespace csdkit::platform
