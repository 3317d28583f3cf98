// The files a csdkit command reads and writes, as named on its command
// line: "-" is standard input or standard output; any other input is
// opened read-only; any other destination that is a regular file (or does
// not exist yet) is written to a temporary file beside it that replaces it
// only when the command succeeds, while a pipe, a device or a link is
// written in place. Every failure keeps the errno value it came with, so
// that the command can name the file at fault and the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/replace_file.h"

namespace csdkit::tools {

// Reads up to `size` bytes, retrying interrupted reads: the count, 0 at the
// end, -1 with errno set.
long read_some(int fd, std::uint8_t* buffer, std::size_t size);
// Writes all `size` bytes; false with errno set.
bool write_all(int fd, const std::uint8_t* data, std::size_t size);

class Input {
 public:
  Input() = default;
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Opens `path` ("-": standard input). 0, or an errno value.
  int open(const std::string& path);
  int fd() const { return fd_; }
  bool is_stdin() const { return path_ == "-"; }
  bool is_terminal() const;
  // The size of a regular file, else 0.
  std::uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }
  // The name for messages.
  std::string name() const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string path_;
};

class Output {
 public:
  Output() = default;
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Opens the destination. 0, or an errno value.
  int open(const std::string& path);
  bool is_stdout() const { return path_ == "-"; }
  bool is_terminal() const;
  const std::string& path() const { return path_; }
  std::string name() const;

  // Writes all of `data`; false when it could not, error() saying why.
  bool write(const std::uint8_t* data, std::size_t size);
  int error() const { return error_; }
  std::uint64_t written() const { return written_; }

  // Gives a replaced file the last-access and last-write times of `source`
  // (a file the command read); nothing for a destination written in place.
  // 0, or an errno value.
  int stamp_like(const std::string& source);
  // Completes the destination: the temporary renamed over it, or the
  // destination closed (standard output flushed). 0, or an errno value; a
  // destination never completed is discarded.
  int commit();

 private:
  int fd_ = -1;
  bool replace_ = false;
  int error_ = 0;
  std::uint64_t written_ = 0;
  std::string path_;
  platform::FileReplacement replacement_;
};

}  // namespace csdkit::tools
