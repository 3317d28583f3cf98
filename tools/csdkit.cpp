// csdkit: the command-line tool over the SAIS60 library. Each subcommand
// lives in tools/cmd_*.cpp and describes itself in a Command; this file
// holds the table of commands in the order the help lists them. The parser,
// the help texts and the wording of failures are in cli.cpp.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/process_guard.h"
#include "tools/cli.h"
#include "tools/commands.h"

// Signals remove a temporary in progress, exhausted memory ends with one
// line, standard output closed by its reader ends the run quietly, and
// output that cannot be written otherwise is reported
// (platform/process_guard.h).
int main(int argc, char** argv) {
  using namespace csdkit::tools;
  csdkit::platform::ProcessGuard guard("csdkit");
  const std::vector<const Command*> commands = {
      &expand_command(), &pack_command(),  &inspect_command(), &verify_command(),
#ifndef CSDKIT_CODEC_COMMANDS_ONLY  // the profile-training build (cmake/pgo_targets.cmake)
      &list_command(),   &test_command(),  &extract_command(), &check_command(),
      &build_command(),  &level_command(), &apply_command(),   &status_command(),
      &rollback_command(),
#endif
  };
  int status = run_program(commands, argc, argv);
  const int error = csdkit::platform::output_error();
  if (error == EPIPE) csdkit::platform::end_by_closed_pipe();
  if (error != 0) {
    std::fprintf(stderr, "csdkit: cannot write standard output: %s\n", std::strerror(error));
    return status != 0 ? status : 1;
  }
  return status;
}
