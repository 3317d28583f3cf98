// The command interpreter: built-in copy and erase, other programs through
// posix_spawnp with an argument vector. See command.h.
#include "platform/command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_io.h"
#include "platform/replace_file.h"

extern char** environ;

namespace csdkit::platform {

namespace {

int report(const char* command, const char* path, int error) {
  std::fprintf(stderr, "%s: %s: %s\n", command, path, std::strerror(error));
  return 1;
}

int report_usage(const char* command, const char* usage) {
  std::fprintf(stderr, "%s: usage: %s\n", command, usage);
  return 1;
}

// Copies everything from `in` to `out`; 0 or an errno value, with
// `reading` telling which side failed.
int copy_bytes(int in, int out, bool& reading) {
  char buffer[65536];
  for (;;) {
    reading = true;
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    reading = false;
    if (n == 0) return 0;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
  }
}

int run_program(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int error = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (error != 0) return report(argv[0], "cannot start", error);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

}  // namespace

std::vector<std::string> split_command_line(const std::string& line) {
  std::vector<std::string> words;
  std::string::size_type i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::string::size_type end = i;
    while (end < line.size() && line[end] != ' ') ++end;
    if (end > i) words.push_back(line.substr(i, end - i));
    i = end;
  }
  return words;
}

int copy_file(const char* source, const char* destination) {
  int in;
  do {
    in = ::open(native_path(source).c_str(), O_RDONLY | O_CLOEXEC);
  } while (in < 0 && errno == EINTR);
  if (in < 0) return report("copy", source, errno);
  struct stat s {};
  if (::fstat(in, &s) != 0 || S_ISDIR(s.st_mode)) {
    int error = S_ISDIR(s.st_mode) ? EISDIR : errno;
    ::close(in);
    return report("copy", source, error);
  }
  FileReplacement replacement;
  int error = replacement.begin(destination);
  if (error != 0) {
    ::close(in);
    return report("copy", destination, error);
  }
  bool reading = false;
  error = copy_bytes(in, replacement.fd(), reading);
  const char* failing = reading ? source : destination;
  if (error == 0) {
    struct timespec times[2] = {s.st_atim, s.st_mtim};
    if (::futimens(replacement.fd(), times) != 0) error = errno;
  }
  ::close(in);
  if (error == 0) error = replacement.commit();
  if (error != 0) return report("copy", failing, error);
  return 0;
}

int erase_file(const char* path) {
  if (::unlink(native_path(path).c_str()) != 0) return report("erase", path, errno);
  return 0;
}

int run_command(const std::string& line) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::vector<std::string> words = split_command_line(line);
  if (words.empty()) return 1;
  if (words[0] == "copy") {
    if (words.size() != 3) return report_usage("copy", "copy SOURCE DESTINATION");
    return copy_file(words[1].c_str(), words[2].c_str());
  }
  if (words[0] == "erase") {
    if (words.size() != 2) return report_usage("erase", "erase FILE");
    return erase_file(words[1].c_str());
  }
  return run_program(words);
}

}  // namespace csdkit::platform
