// The csdkit subcommands: each cmd_*.cpp describes its command for the
// table in csdkit.cpp (see cli.h for how to add one).
#pragma once

#include "tools/cli.h"

namespace csdkit::tools {

const Command& expand_command();
const Command& pack_command();
const Command& inspect_command();
const Command& verify_command();
// The commands on a whole CSD (cmd_csd.cpp).
const Command& build_command();
const Command& test_command();
const Command& list_command();
const Command& extract_command();
const Command& check_command();
const Command& level_command();
// The CSD applied to an image as one change (cmd_apply.cpp).
const Command& apply_command();
const Command& status_command();
const Command& rollback_command();

}  // namespace csdkit::tools
