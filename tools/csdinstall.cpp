// csdinstall: applies the CSD in the current directory to the installed
// product or to a copied CD-ROM image. Takes no arguments; see
// installer/flow.h for what it does and what its exit status means.
#include "installer/flow.h"
#include "installer/texts.h"
#include "platform/process_guard.h"

int main() {
  csdkit::platform::ProcessGuard guard(csdkit::installer::texts::kProgram);
  return csdkit::installer::run_installer();
}
