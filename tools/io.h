// The files a csdkit command reads and writes, as named on its command
// line: "-" is standard input or standard output; any other input is
// opened read-only; any other destination is an output file of the file
// layer (platform/file_layer.h): a regular file, or one that does not exist
// yet, is written as a new file in its folder that replaces it only when the
// command succeeds (through a link, the file the link names is replaced and
// the link kept); a pipe or a device is written in place; a destination
// that is the source itself is refused, and so is an existing file unless
// the command was told to replace it (-f). Every failure keeps the errno value
// (or file-layer code) it came with, so that the command can name the file
// at fault and the system's reason.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_layer.h"

namespace csdkit::tools {

// Reads and writes retry interrupted calls: platform::read_some and
// platform::write_all.
using platform::read_some;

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
  // The input's status as it was opened (for the same-file check).
  const struct stat& status() const { return status_; }
  // A regular file's times and permission bits as they stand now; false for
  // anything else.
  bool regular_status(struct stat& now) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string path_;
  struct stat status_ {};
};

class Output {
 public:
  Output() = default;
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Opens the destination for what `source` gives. 0, or an error:
  // EEXIST for a file that is there already, unless `replace`.
  int open(const std::string& path, const Input& source, bool replace);
  // The same for bytes that come from no input file.
  int open(const std::string& path, bool replace);
  bool is_stdout() const { return path_ == "-"; }
  bool is_terminal() const;
  const std::string& path() const { return path_; }
  std::string name() const;

  // Writes all of `data`; false when it could not, error() saying why.
  bool write(const std::uint8_t* data, std::size_t size);
  int error() const { return error_; }
  std::uint64_t written() const { return written_; }
  // When writing failed because standard output's reader went away (a pager
  // quit early), ends the program quietly, as such a reader ends any filter
  // (platform::end_by_closed_pipe); else returns.
  void end_if_reader_gone() const;

  // Gives a replacement the last-access and last-write times of a regular
  // `source` (and, with `mode`, its permission bits less the special ones);
  // nothing for a destination written in place or a source that is not a
  // regular file.
  void take_from(const Input& source, bool mode);
  // Completes the destination: the temporary renamed over it, or the
  // destination closed (standard output flushed). 0, or an errno value; a
  // destination never completed is discarded.
  int commit();

 private:
  int open_file(const std::string& path, const struct stat* source, bool replace);

  bool stdout_ = false;
  int error_ = 0;
  std::uint64_t written_ = 0;
  std::string path_;
  platform::OutputFile file_;
};

class Messages;
class Invocation;

// The operands of a command that reads SRC and writes DST, or reads SRC
// alone with -c ("stdout"): false after the usage error.
bool source_and_destination(const Invocation& inv, std::string& source, std::string& destination);
// Reads all of standard input, up to `limit` bytes (one more tells a longer
// input), or prints why it cannot: false.
bool read_standard_input(const Messages& m, std::string& bytes, std::size_t limit);
// Writes `bytes` as the whole of `path` ("-": standard output; a file is
// replaced once all is written), or prints why it cannot: false.
bool write_whole(const Messages& m, const std::string& path, const std::string& bytes);

// Flushes standard output, and ends the program quietly when its reader
// has gone; any other failure stays for the end of the run to report.
void flush_standard_output();
// Opens `in` on `path`, or prints why it cannot be read: false.
bool open_input(const Messages& m, Input& in, const std::string& path);
// Opens `out` on `path` for what `in` gives, or prints why it cannot be
// written: false. An existing file is replaced only with -f ("force").
bool open_output(const Invocation& inv, Output& out, const std::string& path, const Input& in);

}  // namespace csdkit::tools
