// The file calls a transaction over a folder tree needs beyond the file
// layer: folders made and removed, files linked or copied with everything
// that describes them, small files written so that they survive a crash,
// lines appended to a log, a program run in a given folder, and the
// interrupting signals held back while a change must not be cut short.
//
// Why these are here and not spread over their callers: a journal and a
// backup are only as good as the order in which their bytes reach the disk.
// Every write that carries data goes through the file calls' table
// (file_io.h), so that tests can fill the disk at any point; every flush is
// explicit, and a file that must be whole is written under a temporary name,
// flushed, renamed into place and its folder flushed.
//
// Like the rest of the layer, everything works on opened folders and names
// in them, never follows a symbolic link, and returns 0 or an error (an
// errno value or a FILE_* code of file_layer.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_layer.h"

namespace csdkit::platform {

// Flushes an opened file or folder to the disk.
int flush_descriptor(int fd);

// Makes the folder `name` in `parent` with `mode` (EEXIST when something is
// there) and opens it into `out`.
int make_folder(int parent, const std::string& name, mode_t mode, Fd& out);
// Opens the folder `name` in `parent`, following no link.
int open_folder_at(int parent, const std::string& name, Fd& out);
// Removes `name` in `parent` and, when it is a folder, everything in it.
// ENOENT counts as done.
int remove_tree(int parent, const std::string& name);
// The names in an opened folder, but "." and "..", in no order.
int folder_names(int folder, std::vector<std::string>& names);

// What describes a file apart from its bytes.
struct FileFacts {
  mode_t mode = 0;  // permission bits (0777)
  uid_t uid = 0;
  gid_t gid = 0;
  struct timespec atime {};
  struct timespec mtime {};
  std::uint64_t size = 0;
  dev_t dev = 0;
  ino_t ino = 0;
};
FileFacts facts_of(const struct stat& st);

// Gives the regular file `from` of `from_folder` the name `to` in
// `to_folder`: a hard link when both are on one file system (`linked` true),
// else a copy with the same bytes, mode, owner (as far as the process may
// set it) and times, flushed. `to` must not exist.
int link_or_copy(int from_folder, const std::string& from, int to_folder, const std::string& to,
                 bool& linked);
// The copy alone, the new file given `facts` instead of the source's (the
// source is read without changing its last-access time, see open_quietly).
int copy_file_as(int from_folder, const std::string& from, int to_folder, const std::string& to,
                 const FileFacts& facts);

// Opens the regular file `name` of `folder` for reading without changing its
// last-access time where the process may ask for that (O_NOATIME), so that
// looking at a file does not change what describes it.
int open_quietly(int folder, const std::string& name, Fd& out);
// Flushes the whole file system that holds the opened `fd` (syncfs): one
// call for many files written without a flush of their own.
int flush_file_system(int fd);

// Reads the whole regular file `name` of `folder` (at most `limit` bytes;
// EFBIG past it).
int read_small_file(int folder, const std::string& name, std::string& bytes,
                    std::size_t limit = 64u << 20);
// Writes `bytes` as the file `name` of `folder` (mode 0600) so that after a
// crash it is there whole or not at all: a temporary, flushed, renamed over
// `name`, the folder flushed.
int write_file_durably(int folder, const std::string& name, const std::string& bytes);

// A file that lines are appended to (a journal, a log).
class AppendFile {
 public:
  // Creates `name` in `folder` (mode 0600); with `exclusive`, EEXIST when it
  // is there already, else it is truncated.
  int create(int folder, const std::string& name, bool exclusive);
  int append(const std::string& text);
  int flush();
  int fd() const { return fd_.get(); }
  void close() { fd_.reset(); }

 private:
  Fd fd_;
};

// Runs `argv` with `directory` (a path) as its working directory, standard
// input from /dev/null and standard output and error into `output_fd`, and
// waits for it. argv[0] without a '/' is looked up in the absolute folders of
// PATH only: a relative entry ("." or "") would find a program in the
// working directory. SIGINT, SIGTERM and SIGHUP reach the program even when
// the caller holds them back. `status` receives the exit status (128 + the
// signal when one ended it). 0, or the error that kept it from running
// (ENOENT when it is not on PATH).
int run_program_in(const std::string& directory, const std::vector<std::string>& argv,
                   int output_fd, int& status);

// Holds SIGINT, SIGTERM and SIGHUP back on the calling thread while it
// lives, so that a change is never cut short between two of its steps; the
// caller looks at pending() where it can stop cleanly. A signal that came
// meanwhile is delivered when the hold ends.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
  // The first of the held signals that is pending, or 0.
  int pending() const;

 private:
  sigset_t previous_;
};

}  // namespace csdkit::platform
