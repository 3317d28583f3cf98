// The process's surroundings as the installer sees them: environment
// variables and the current directory.
//
// A variable that is set to the empty string is set; only an absent one is
// not, so the answer is an optional rather than a possibly empty string.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace csdkit::platform {

// The value of the environment variable `name`, or nothing when it is unset.
std::optional<std::string> environment_value(const char* name);

// The current directory, queried with a buffer of `limit` bytes (terminator
// included); nothing when it cannot be had or does not fit.
std::optional<std::string> current_directory(std::size_t limit);

}  // namespace csdkit::platform
