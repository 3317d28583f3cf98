// The csdkit subcommands: each cmd_*.cpp describes its command for the
// table in csdkit.cpp (see cli.h for how to add one).
#pragma once

#include "tools/cli.h"

namespace csdkit::tools {

const CommandSpec& expand_command();
const CommandSpec& pack_command();
const CommandSpec& inspect_command();
const CommandSpec& verify_command();
// The commands on a whole CSD (cmd_csd.cpp).
const CommandSpec& build_command();
const CommandSpec& test_command();
const CommandSpec& list_command();
const CommandSpec& extract_command();
const CommandSpec& check_command();
const CommandSpec& level_command();
// The CSD applied to an image as one change (cmd_apply.cpp).
const CommandSpec& apply_command();
const CommandSpec& status_command();
const CommandSpec& rollback_command();

}  // namespace csdkit::tools
