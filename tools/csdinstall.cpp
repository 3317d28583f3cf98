// csdinstall: applies the CSD in the current directory to the installed
// product or to a copied CD-ROM image. Takes no arguments; see
// installer/flow.h for what it does and what its exit status means.
#include "installer/flow.h"

int main() {
  return csdkit::installer::run_installer();
}
