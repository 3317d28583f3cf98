// csdkit expand: one SAIS60 file into its plain bytes.
//
// DST is written as a temporary file in DST's folder, stamped with SRC's
// times, and renamed over DST only when the stream decoded completely: a
// failure leaves an existing DST as it was (and expanding a file onto
// itself is safe). A DST that is a pipe, a device or a link is written in
// place.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "csdkit/sais60.h"
#include "platform/replace_file.h"
#include "tools/cli.h"
#include "tools/commands.h"

namespace csdkit::tools {

namespace {

int run_expand(Invocation& inv) {
  const Messages& m = inv.messages;
  std::uint32_t seed = 0;
  if (!inv.seed(seed)) return kExitUsage;
  if (inv.operands.size() != 2) return m.usage_error("needs SRC and DST");
  const std::vector<std::string>& files = inv.operands;
  // A pipe, a device or a link is written in place; a file is replaced.
  platform::FileReplacement out;
  const bool replace = platform::replaceable_by_rename(files[1].c_str());
  if (replace) {
    if (int e = out.begin(files[1].c_str()); e != 0 || out.close_temporary() != 0) {
      m.failure(files[1], "cannot create", e ? e : errno);
      return kExitFailure;
    }
  }
  const std::string target = replace ? out.temporary() : files[1];
  int result = decode_stream(files[0].c_str(), target.c_str(), seed);
  if (result != DECODE_OK) {
    const char* cause = decode_failure_cause();
    const std::string& path = result == DECODE_DESTINATION_CREATE_FAILED ? files[1] : files[0];
    m.failure(path, *cause ? cause : decode_result_text(result), 0, result);
    return kExitFailure;
  }
  if (int e = replace ? out.commit() : 0; e != 0) {
    m.failure(files[1], "cannot replace", e);
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace

const CommandSpec& expand_command() {
  static const CommandSpec spec = {
      "expand", "SRC DST", "expand the SAIS60 file SRC into DST", "", {kSeedOption}, run_expand,
  };
  return spec;
}

}  // namespace csdkit::tools
