// The csdkit subcommands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace csdkit::tools {

// Prints "csdkit: WHAT" and a hint on stderr; returns the usage exit status 2.
int usage_error(const char* what);
// Parses a 32-bit seed, decimal or 0x hex.
bool parse_seed(const char* text, std::uint32_t& seed);
int run_expand(const std::vector<std::string>& args);
int run_pack(const std::vector<std::string>& args);
int run_inspect(const std::vector<std::string>& args);
int run_verify(const std::vector<std::string>& args);

}  // namespace csdkit::tools
