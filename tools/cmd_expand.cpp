// csdkit expand: one SAIS60 file into its plain bytes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "csdkit/sais60.h"
#include "tools/commands.h"

namespace csdkit::tools {

int usage_error(const char* what) {
  std::fprintf(stderr, "csdkit: %s\nTry 'csdkit --help'.\n", what);
  return 2;
}

bool parse_seed(const char* text, std::uint32_t& seed) {
  if (!text || !*text || *text == '-') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
  seed = static_cast<std::uint32_t>(v);
  return true;
}

int run_expand(const std::vector<std::string>& args) {
  std::uint32_t seed = INSTALLER_SEED;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--seed") {
      if (i + 1 >= args.size() || !parse_seed(args[i + 1].c_str(), seed))
        return usage_error("expand: --seed needs a number from 0 to 4294967295");
      ++i;
    } else if (a.rfind("--seed=", 0) == 0) {
      if (!parse_seed(a.c_str() + 7, seed))
        return usage_error("expand: --seed needs a number from 0 to 4294967295");
    } else if (a == "--") {
      files.insert(files.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error(("expand: unknown option '" + a + "'").c_str());
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) return usage_error("expand: needs SRC and DST");
  int result = decode_stream(files[0].c_str(), files[1].c_str(), seed);
  if (result != DECODE_OK) {
    const char* cause = decode_failure_cause();
    const std::string& path = result == DECODE_DESTINATION_CREATE_FAILED ? files[1] : files[0];
    std::fprintf(stderr, "csdkit: expand: %s: %s (result %d)\n", path.c_str(),
                 *cause ? cause : decode_result_text(result), result);
    return 1;
  }
  return 0;
}

}  // namespace csdkit::tools
