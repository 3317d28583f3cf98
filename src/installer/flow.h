// The installer's main flow: the notice, the choice between the installed
// product and a copied CD-ROM image, the service-level check, the path's
// work and the package-file commands.
//
// Everything goes to standard output; the one line typed at the prompt comes
// from standard input. The level check and the check of the list's names run
// before the first file changes; the files themselves are read as their
// entries come, so a damaged compressed file ends the run after the entries
// before it were applied. The result is the process's exit status: 0 after the
// success text and at the level check's two exits, EXIT_FAILED on every
// other way out.
#pragma once

namespace csdkit::installer {

inline constexpr int EXIT_INSTALLED = 0;
inline constexpr int EXIT_FAILED = 1;

int run_installer();

}  // namespace csdkit::installer
