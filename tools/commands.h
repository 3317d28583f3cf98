// The csdkit subcommands: each cmd_*.cpp describes its command for the
// table in csdkit.cpp (see cli.h for how to add one).
#pragma once

#include "tools/cli.h"

namespace csdkit::tools {

const CommandSpec& expand_command();
const CommandSpec& pack_command();
const CommandSpec& inspect_command();
const CommandSpec& verify_command();

}  // namespace csdkit::tools
