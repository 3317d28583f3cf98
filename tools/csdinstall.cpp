// csdinstall: applies the CSD in the current directory to the installed
// product or to a copied CD-ROM image; see installer/flow.h for what it does
// and what its exit status means.
//
// The installer takes no arguments: everything it needs comes from its
// environment and the one line typed at its prompt. It used to ignore any it
// was given, so `csdinstall --help` started a real install (with ZANTOR set,
// straight into MORVEX with no prompt at all). Now --help and --version
// print to standard output and end with 0, any other argument prints a usage
// line to standard error and ends with 2, and in neither case does anything
// else run.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "csdkit/version.h"
#include "installer/flow.h"
#include "installer/texts.h"
#include "platform/process_guard.h"

namespace {

constexpr const char* kHelp =
    "usage: csdinstall\n"
    "\n"
    "Applies the Corrective Service Diskette (CSD) in the current directory.\n"
    "Run it from the CSD's own directory. With ZANTOR set, the installed\n"
    "product in that directory is updated by its own update program;\n"
    "otherwise csdinstall asks for the directory of a copied CD-ROM image and\n"
    "replaces the files the CSD's service.lst names. It takes no arguments.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Exit status: 0 installed (or refused by the service-level check), 1 the\n"
    "installation was stopped, 2 wrong command line.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const char* word = argv[1];
    if (argc == 2 && (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0)) {
      std::fputs(kHelp, stdout);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    if (argc == 2 && std::strcmp(word, "--version") == 0) {
      std::printf("%s %s\n", csdkit::installer::texts::kProgram, CSDKIT_VERSION_STRING);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    std::fprintf(stderr,
                 "%s: takes no arguments (run it from the CSD's directory); usage: csdinstall "
                 "[--help | --version]\n",
                 csdkit::installer::texts::kProgram);
    return 2;
  }
  csdkit::platform::ProcessGuard guard(csdkit::installer::texts::kProgram);
  // Memory runs out in a string or a table as well as in the decoder; the
  // replacements under way are dropped as the stack unwinds.
  try {
    return csdkit::installer::run_installer();
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: out of memory; the installation has been stopped\n",
                 csdkit::installer::texts::kProgram);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s; the installation has been stopped\n",
                 csdkit::installer::texts::kProgram, e.what());
  }
  return 1;
}
