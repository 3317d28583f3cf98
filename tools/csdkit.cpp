// csdkit: the command-line tool over the SAIS60 library. Each subcommand
// lives in tools/cmd_*.cpp; this file holds the usage text and the dispatch.
// Without --seed every command uses the installer's seed; --seed 0 means a
// plain (unscrambled) stream.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_guard.h"
#include "tools/commands.h"

namespace {

constexpr const char* kUsage =
    "usage: csdkit COMMAND [OPTIONS] ARGS\n"
    "\n"
    "commands:\n"
    "  expand [--seed N] SRC DST   expand the SAIS60 file SRC into DST\n"
    "  pack [--seed N] [--small|--large] [-1..-9] SRC DST\n"
    "                              pack SRC (- = standard input) into DST\n"
    "  inspect [--seed N] FILE     show what a SAIS60 file holds\n"
    "  verify [--seed N] FILE [ORIGINAL]\n"
    "                              check that FILE expands (to ORIGINAL)\n"
    "\n"
    "  build [-j N] [--base OLD_DIR] NEW_DIR CSD_DIR\n"
    "                              make a CSD from a tree laid out like the image\n"
    "  test [-j N] CSD_DIR          check everything the installer will meet\n"
    "  list [-j N] [--json] CSD_DIR show the CSD's level and its entries\n"
    "  extract [-j N] CSD_DIR OUT_DIR\n"
    "                              write every file the CSD installs under OUT_DIR\n"
    "  check [-j N] CSD_DIR IMAGE_DIR\n"
    "                              say what csdinstall would do to the image (dry run)\n"
    "  level FILE [LEVEL OUT]      show a level file [and copy it at another level]\n"
    "  level --new LEVEL OUT [--description TEXT]\n"
    "                              write a level file with the default identity\n"
    "\n"
    "options:\n"
    "  -j N          workers (default: one per core)\n"
    "  --seed N      scrambler seed (decimal or 0x hex); 0 = plain stream;\n"
    "                default: the installer's seed\n"
    "  -h, --help    show this help\n"
    "  --version     show the version\n";

int run(int argc, char** argv) {
  if (argc < 2) return csdkit::tools::usage_error("no command given");
  std::string_view cmd = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (cmd == "-h" || cmd == "--help" || cmd == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (cmd == "--version") {
    std::printf("csdkit %s\n", CSDKIT_VERSION);
    return 0;
  }
  for (const std::string& a : args)
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  if (cmd == "expand") return csdkit::tools::run_expand(args);
  if (cmd == "pack") return csdkit::tools::run_pack(args);
  if (cmd == "inspect") return csdkit::tools::run_inspect(args);
  if (cmd == "verify") return csdkit::tools::run_verify(args);
  for (const auto& [name, run] : csdkit::tools::kCsdCommands)
    if (cmd == name) return run(args);
  return csdkit::tools::usage_error(("unknown command '" + std::string(cmd) + "'").c_str());
}

}  // namespace

// Signals remove a temporary in progress, exhausted memory ends with one
// line, and output that cannot be written is reported (platform/process_guard.h).
int main(int argc, char** argv) {
  csdkit::platform::ProcessGuard guard("csdkit");
  int status = run(argc, argv);
  if (int error = csdkit::platform::output_error(); error != 0) {
    std::fprintf(stderr, "csdkit: cannot write standard output: %s\n", std::strerror(error));
    return status != 0 ? status : 1;
  }
  return status;
}
