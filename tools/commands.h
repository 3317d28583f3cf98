// The csdkit subcommands.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace csdkit::tools {

// Prints "csdkit: WHAT" and a hint on stderr; returns the usage exit status 2.
int usage_error(const char* what);
// Parses a 32-bit seed, decimal or 0x hex.
bool parse_seed(const char* text, std::uint32_t& seed);
// Reads the options shared by expand, inspect and verify (--seed N, --seed=N,
// "--" ending the options) and the file arguments. On a bad option it prints
// the usage error naming `command` and returns false.
bool parse_seed_and_files(const char* command, const std::vector<std::string>& args,
                          std::uint32_t& seed, std::vector<std::string>& files);
int run_expand(const std::vector<std::string>& args);
int run_pack(const std::vector<std::string>& args);
int run_inspect(const std::vector<std::string>& args);
int run_verify(const std::vector<std::string>& args);
// The commands on a whole CSD (cmd_csd.cpp).
int run_build(const std::vector<std::string>& args);
int run_test(const std::vector<std::string>& args);
int run_list(const std::vector<std::string>& args);
int run_extract(const std::vector<std::string>& args);
int run_check(const std::vector<std::string>& args);
int run_level(const std::vector<std::string>& args);
inline constexpr std::pair<const char*, int (*)(const std::vector<std::string>&)> kCsdCommands[] = {
    {"build", run_build},     {"test", run_test},   {"list", run_list},
    {"extract", run_extract}, {"check", run_check}, {"level", run_level}};

}  // namespace csdkit::tools
