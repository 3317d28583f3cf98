// The command interpreter: built-in copy and erase, other programs through
// posix_spawnp with an argument vector. See command.h.
#include "platform/command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/environment.h"
#include "platform/file_io.h"
#include "platform/file_layer.h"
#include "platform/program_search.h"

extern char** environ;

namespace csdkit::platform {

namespace {

int report(const char* command, const char* path, int error) {
  std::fprintf(stderr, "%s: %s: %s\n", command, path, error_text(error));
  return 1;
}

int report_usage(const char* command, const char* usage) {
  std::fprintf(stderr, "%s: usage: %s\n", command, usage);
  return 1;
}

// Copies everything from `in` into the replacement; 0 or an error, with
// `reading` telling which side failed.
int copy_bytes(int in, Replacement& out, bool& reading) {
  char buffer[65536];
  for (;;) {
    reading = true;
    long n = read_some(in, buffer, sizeof buffer);
    if (n < 0) return errno;
    reading = false;
    if (n == 0) return 0;
    if (int error = out.write(buffer, static_cast<std::size_t>(n)); error != 0) return error;
  }
}

int run_program(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  // Ignored signals survive exec: the program gets the default SIGPIPE and
  // SIGXFSZ that this process set aside for itself.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  // Only absolute PATH entries are searched: the current directory is the
  // CSD's, and a program lying there must not be run in the product's stead.
  const std::optional<std::string> path = environment_value("PATH");
  const std::string program = words[0].find('/') != std::string::npos
                                  ? words[0]
                                  : find_program(words[0], path.value_or(""));
  pid_t pid;
  int error = program.empty() ? ENOENT
                              : ::posix_spawn(&pid, program.c_str(), nullptr, &attributes,
                                              argv.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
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

int report_failure(const char* command, const std::string& path, int error) {
  return report(command, path.c_str(), error);
}

namespace {

// The copy between resolved places: 0, or an error with `reading` telling
// which side failed.
int copy_places(const Place& from, const Place& to, bool& reading) {
  Fd in;
  struct stat s {};
  reading = true;
  if (int error = open_source_at(from.folder.get(), from.name, in, s); error != 0) return error;
  reading = false;
  Replacement replacement;
  if (int error = replacement.begin(to); error != 0) return error;
  int error = copy_bytes(in.get(), replacement, reading);
  if (error == 0) {
    replacement.set_times(s.st_atim, s.st_mtim);
    error = replacement.commit();
  }
  return error;
}

// Resolves both paths and copies: 0, or an error with `at` naming the side.
int copy_paths(const char* source, const char* destination, const char*& at) {
  Place from;
  Place to;
  at = source;
  if (int error = place_of(native_path(source), false, from); error != 0) return error;
  at = destination;
  if (int error = place_of(native_path(destination), false, to); error != 0) return error;
  bool reading = false;
  int error = copy_places(from, to, reading);
  at = reading ? source : destination;
  return error;
}

}  // namespace

int copy_file_between(const Place& from, const std::string& source_text, const Place& to,
                      const std::string& destination_text) {
  bool reading = false;
  if (int error = copy_places(from, to, reading); error != 0)
    return report_failure("copy", reading ? source_text : destination_text, error);
  return 0;
}

int copy_file(const char* source, const char* destination) {
  const char* at = source;
  if (int error = copy_paths(source, destination, at); error != 0)
    return report_failure("copy", at, error);
  return 0;
}

int copy_file(const char* source, const char* destination, std::string& why) {
  const char* at = source;
  if (int error = copy_paths(source, destination, at); error != 0) {
    why = std::string(at) + ": " + error_text(error);
    return 1;
  }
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
