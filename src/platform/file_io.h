// Low-level file calls on small integer handles, routed through a table of
// function pointers so tests can inject failures (failed opens and reads,
// short writes, full disks, failing closes).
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
  // Gives destination the last-access and last-write times of source.
  // 0 on success, -1 if either file cannot be examined, else an errno value.
  int (*copy_times)(const char* source, const char* destination);
};

// The POSIX implementation.
const FileOps& posix_file_ops();

// The table in use; tests replace it with set_file_ops and restore it.
const FileOps& file_ops();
void set_file_ops(const FileOps& ops);

// Maps each backslash of a path to '/'.
std::string native_path(const char* path);

// Open flags for the channel layer (binary is the only mode on this platform).
int open_read_flags();
int open_create_flags();  // write-only, create, truncate
int create_permission();  // read and write for the owner (and group/others, less umask)

}  // namespace csdkit::platform
