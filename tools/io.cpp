// Inputs and destinations of the csdkit commands; see io.h.
#include "tools/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/process_guard.h"
#include "tools/cli.h"

namespace csdkit::tools {

Input::~Input() {
  // Descriptors 0 to 2 and the unopened -1 are left alone, so an Input on "-" never closes
  // standard input.
  if (fd_ > STDERR_FILENO) ::close(fd_);
}

int Input::open(const std::string& path) {
  path_ = path;
  if (path == "-") {
    fd_ = STDIN_FILENO;
  } else {
    // The open is retried when a signal interrupts it. Any other failure returns its errno with
    // fd_ still negative.
    do {
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return errno;
  }
  if (::fstat(fd_, &status_) != 0) return errno;
  // A directory can be opened read-only, so it is refused here by its status. Its descriptor stays
  // in fd_ and the destructor closes it.
  if (S_ISDIR(status_.st_mode)) return EISDIR;
  // Only a regular file gets a size; a pipe or terminal keeps 0, which threads_for and Progress
  // read as unknown.
  if (S_ISREG(status_.st_mode)) size_ = static_cast<std::uint64_t>(status_.st_size);
  return 0;
}

bool Input::regular_status(struct stat& now) const {
  return fd_ >= 0 && ::fstat(fd_, &now) == 0 && S_ISREG(now.st_mode);
}

bool Input::is_terminal() const {
  return fd_ >= 0 && ::isatty(fd_);
}

std::string Input::name() const {
  return input_name(path_);
}

Output::~Output() = default;

int Output::open(const std::string& path, bool replace) {
  return open_file(path, nullptr, replace);
}

int Output::open(const std::string& path, const Input& source, bool replace) {
  // Standard input passes no status, so a source on "-" is never matched against the destination.
  return open_file(path, source.is_stdin() ? nullptr : &source.status(), replace);
}

int Output::open_file(const std::string& path, const struct stat* source, bool replace) {
  path_ = path;
  if (path == "-") {
    stdout_ = true;
    return 0;
  }
  struct stat st {};
  // A name ending in '/' can only be a directory, so it is never written. An existing directory
  // gives EISDIR, an existing non-directory gives ENOTDIR, and a missing one gives stat's errno
  // (ENOENT for "out/" when out does not exist).
  if (!path.empty() && path.back() == '/')
    return ::stat(path.c_str(), &st) == 0 ? (S_ISDIR(st.st_mode) ? EISDIR : ENOTDIR) : errno;
  if (int e = file_.open(path, source); e != 0) return e;
  // Looked at once the same-file check has passed, so that a destination
  // that is the source is refused as such, with -f too.
  if (!replace && file_.replacing() && ::stat(path.c_str(), &st) == 0) {
    // The unneeded temporary is dropped so that no stray file remains beside the existing one.
    file_.discard();
    return EEXIST;
  }
  return 0;
}

bool Output::is_terminal() const {
  return ::isatty(stdout_ ? STDOUT_FILENO : file_.fd());
}

std::string Output::name() const {
  return output_name(path_);
}

bool Output::write(const std::uint8_t* data, std::size_t size) {
  // The first error sticks: later writes fail without touching the destination, so error() keeps
  // the first cause.
  if (error_ != 0) return false;
  if (stdout_) {
    error_ = platform::write_all(STDOUT_FILENO, data, size);
  } else {
    error_ = file_.write(data, size);
  }
  if (error_ != 0) return false;
  written_ += size;
  return true;
}

void Output::end_if_reader_gone() const {
  if (stdout_ && error_ == EPIPE) platform::end_by_closed_pipe();
}

void Output::take_from(const Input& source, bool mode) {
  struct stat now {};
  // The call returns without changing anything for standard output, for a destination written in
  // place, or for a source that is not, or is no longer, a regular file.
  if (stdout_ || !file_.replacing() || !source.regular_status(now)) return;
  file_.replacement().set_times(now.st_atim, now.st_mtim);
  if (mode) file_.replacement().set_mode(now.st_mode);
}

int Output::commit() {
  return stdout_ ? 0 : file_.commit();
}

bool source_and_destination(const Invocation& inv, std::string& source, std::string& destination) {
  const bool to_stdout = inv.given("stdout");
  // With -c there must be exactly one operand, otherwise exactly two; `-c a b` is a usage error.
  if (to_stdout ? inv.operands.size() != 1 : inv.operands.size() != 2) {
    inv.messages.usage_error(to_stdout ? "with -c, needs SRC" : "needs SRC and DST (or -c SRC)");
    return false;
  }
  source = inv.operands[0];
  destination = to_stdout ? "-" : inv.operands[1];
  return true;
}

bool read_standard_input(const Messages& m, std::string& bytes, std::size_t limit) {
  std::uint8_t buffer[4096];
  // The loop stops as soon as the size passes `limit`, appending at most one buffer beyond it.
  // With limit 100, a 4096-byte read stops it at 4096, which tells the caller the input is too
  // long.
  while (bytes.size() <= limit) {
    const long n = read_some(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0) {
      m.failure(input_name("-"), "read failed", errno);
      return false;
    }
    if (n == 0) break;
    bytes.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  }
  return true;
}

bool write_whole(const Messages& m, const std::string& path, const std::string& bytes) {
  std::fflush(stdout);  // what was printed comes first
  Output out;
  // `replace` is true, so an existing file is overwritten without -f.
  if (int e = out.open(path, true); e != 0) {
    m.failure(output_name(path), "cannot write", e);
    return false;
  }
  if (!out.write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) {
    // When the reader of standard output has gone this ends the program, so the failure line is
    // printed only for other write errors.
    out.end_if_reader_gone();
    m.failure(out.name(), "write failed", out.error());
    return false;
  }
  if (int e = out.commit(); e != 0) {
    m.failure(out.name(), "cannot complete", e);
    return false;
  }
  return true;
}

void flush_standard_output() {
  // errno is looked at only when the flush failed; other errors stay in the stream for the
  // end-of-run check.
  if (std::fflush(stdout) != 0 && errno == EPIPE) platform::end_by_closed_pipe();
}

bool open_input(const Messages& m, Input& in, const std::string& path) {
  if (int e = in.open(path); e != 0) {
    m.failure(in.name(), "cannot read", e);
    return false;
  }
  return true;
}

bool open_output(const Invocation& inv, Output& out, const std::string& path, const Input& in) {
  const int e = out.open(path, in, inv.given("force"));
  // Only an existing file gets the hint about -f; every other error is reported with its system
  // reason.
  if (e == EEXIST)
    inv.messages.failure(output_name(path), "already exists; -f replaces it");
  else if (e != 0)
    inv.messages.failure(output_name(path), "cannot write", e);
  return e == 0;
}

}  // namespace csdkit::tools
