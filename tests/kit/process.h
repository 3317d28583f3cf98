// Running programs from tests without a shell: one command, or a pipeline
// of commands, each started with an argument vector. Standard input of the
// first comes from a file (or /dev/null), standard output of the last goes
// to a file (or /dev/null), and every command's standard error is collected.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kit/test_support.h"

namespace csdkit::test {

struct Finished {
  std::vector<int> status;  // exit status of each command, -1 if it did not exit
  std::string err;          // standard error of all of them
  int last() const { return status.empty() ? -1 : status.back(); }
};

inline Finished run_pipeline(const std::vector<std::vector<std::string>>& commands,
                             const std::string& in_path = "", const std::string& out_path = "") {
  ScratchDir scratch;
  const std::string err_path = scratch.file("stderr");
  int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<pid_t> pids;
  int prev_read = -1;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const bool last = i + 1 == commands.size();
    int pipe_fds[2] = {-1, -1};
    if (!last && ::pipe2(pipe_fds, O_CLOEXEC) != 0) std::abort();
    pid_t pid = ::fork();
    if (pid == 0) {
      int in = prev_read >= 0 ? prev_read
                              : ::open(in_path.empty() ? "/dev/null" : in_path.c_str(), O_RDONLY);
      int out = !last ? pipe_fds[1]
                      : ::open(out_path.empty() ? "/dev/null" : out_path.c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0) _exit(126);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err_fd, 2);
      std::vector<char*> argv;
      for (const std::string& a : commands[i]) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      _exit(127);
    }
    pids.push_back(pid);
    if (prev_read >= 0) ::close(prev_read);
    if (!last) {
      ::close(pipe_fds[1]);
      prev_read = pipe_fds[0];
    }
  }
  ::close(err_fd);
  Finished f;
  for (pid_t pid : pids) {
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    f.status.push_back(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1);
  }
  Bytes e = read_file(err_path);
  f.err.assign(e.begin(), e.end());
  return f;
}

// One command.
inline Finished run_command(const std::vector<std::string>& argv, const std::string& in_path = "",
                            const std::string& out_path = "") {
  return run_pipeline({argv}, in_path, out_path);
}

}  // namespace csdkit::test
