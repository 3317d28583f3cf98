// csdkit pack (placeholder until the encoder lands).
#include <cstdio>

#include "tools/commands.h"

namespace csdkit::tools {

int run_pack(const std::vector<std::string>&) {
  std::fprintf(stderr, "csdkit: pack: not available in this build\n");
  return 1;
}

}  // namespace csdkit::tools
