// csdkit: the command-line tool over the SAIS60 library. Each subcommand
// lives in tools/cmd_*.cpp and describes itself in a CommandSpec; this file
// holds the table of commands in the order the help lists them. The parser,
// the help texts and the wording of failures are in cli.cpp.
#include <vector>

#include "tools/cli.h"
#include "tools/commands.h"

int main(int argc, char** argv) {
  using namespace csdkit::tools;
  const std::vector<const CommandSpec*> commands = {
      &expand_command(),
      &pack_command(),
      &inspect_command(),
      &verify_command(),
  };
  return run_program(commands, argc, argv);
}
