// PATH lookup over absolute entries only: see program_search.h.
#include "platform/program_search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace csdkit::platform {

std::string find_program(const std::string& name, const std::string& path) {
  // An empty name, or one holding a slash, is never searched for and returns "".
  if (name.empty() || name.find('/') != std::string::npos) return "";
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type colon = path.find(':', start);
    // With no further colon, the npos count takes the rest of path as the last entry.
    std::string folder = path.substr(start, colon == std::string::npos ? colon : colon - start);
    if (!folder.empty() && folder.front() == '/') {
      // "/usr/bin" with "tool" becomes "/usr/bin/tool"; an entry already ending in '/' gets no
      // second slash.
      if (folder.back() != '/') folder += '/';
      const std::string candidate = folder + name;
      struct stat st {};
      // stat follows links, so a link to a regular file counts. AT_EACCESS checks execute
      // permission against the effective IDs.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0)
        return candidate;
    }
    if (colon == std::string::npos) return "";
    start = colon + 1;
  }
}

}  // namespace csdkit::platform
