// Environment variables and the current directory, straight from POSIX.
#include "platform/environment.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace csdkit::platform {

// A null from getenv means unset; a variable set to the empty string still gives an engaged
// optional holding "".
std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> current_directory(std::size_t limit) {
  if (limit == 0) return std::nullopt;
  std::vector<char> buffer(limit);
  // getcwd fails when the path and its terminator exceed `limit` bytes, so nothing is returned
  // then, never a truncated path.
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return std::nullopt;
  return std::string(buffer.data());
}

}  // namespace csdkit::platform
