// The csdkit subcommands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace csdkit::tools {

bool parse_seed(const char* text, std::uint32_t& seed);
int run_expand(const std::vector<std::string>& args);

}  // namespace csdkit::tools
