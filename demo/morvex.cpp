// MORVEX: stand-in for the installed product's own update program, which the
// installer starts without arguments on the installed path. The demo's
// product has nothing to update, so it only says that it ran.
#include <cstdio>

int main() {
  std::printf("MORVEX: demo stand-in for the product update program; nothing to update\n");
  return 0;
}
