// csdkit inspect: what each SAIS60 file holds.
//
//   csdkit inspect [OPTIONS] FILE...
//
// Each file is decoded to its end into a sink that keeps nothing, so that
// nothing is written anywhere whatever the expansion's size; what the
// decoder counted on the way (parameter set, tokens by kind and number,
// stored blocks, sizes) is printed as a block of "name  value" lines, one
// block per file with a blank line between. A file that fails shows what
// was read up to the failure, gets its failure line, and the next file
// follows.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "csdkit/sais60.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/decode_run.h"
#include "tools/io.h"
#include "tools/progress.h"

namespace csdkit::tools {

namespace {

// Prints the block of one file; false when it failed.
bool inspect_one(const Invocation& inv, const std::string& path, std::uint32_t seed, int threads) {
  const Messages& m = inv.messages;
  Input in;
  if (!open_stream_input(inv, in, path)) return false;
  Progress progress("csdkit: inspect: " + in.name(), in.size(), progress_wanted(inv.quiet, false));
  Decoder decoder;
  const DecodeRun run = run_decode(
      decoder, in, seed, [](const std::uint8_t*, std::size_t) { return true; }, progress, threads);
  const DecodeStats& s = decoder.stats();
  const std::uint64_t packed = in.size() > 0 ? in.size() : run.consumed;
  std::printf("file            %s\n", in.name().c_str());
  if (s.mode_bit >= 0) {
    std::printf("parameter set   %s\n",
                s.mode_bit ? "large (24960-byte history)" : "small (9600-byte history)");
    std::printf("packed bytes    %" PRIu64 "\n", packed);
    std::printf("expanded bytes  %" PRIu64 "\n", s.output_bytes);
    if (s.output_bytes > 0)
      std::printf("ratio           %.3f (%.2f bits per byte)\n",
                  static_cast<double>(packed) / static_cast<double>(s.output_bytes),
                  8.0 * static_cast<double>(packed) / static_cast<double>(s.output_bytes));
    std::uint64_t literals = 0, phrases = 0, matches = 0, pairs = 0;
    for (int t = 2; t <= 7; ++t) literals += s.tokens[t];
    for (int t = 8; t <= 12; ++t) phrases += s.tokens[t];
    for (int t = 13; t <= 28; ++t) matches += s.tokens[t];
    for (int t = 29; t <= 32; ++t) pairs += s.tokens[t];
    std::printf("tokens          %" PRIu64 " literals, %" PRIu64 " matches, %" PRIu64
                " phrases, %" PRIu64 " pairs, %" PRIu64 " resets\n",
                literals, matches, phrases, pairs, s.tokens[1]);
    std::printf("stored blocks   %" PRIu64 " (%" PRIu64 " bytes)\n", s.stored_blocks,
                s.stored_bytes);
    std::printf("by token        ");
    for (int t = 0; t < 33; ++t) std::printf("%s%d:%" PRIu64, t ? " " : "", t, s.tokens[t]);
    std::printf("\n");
  }
  if (run.error != Error::ok) {
    std::printf("status          failed\n");
    report_decode_failure(m, in, decoder, run, "", 0);
    return false;
  }
  std::printf("status          ok\n");
  return true;
}

int run_inspect(Invocation& inv) {
  std::uint32_t seed = 0;
  int threads = 0;
  if (!decode_settings(inv, seed, threads)) return kExitUsage;
  if (inv.operands.empty()) return inv.messages.usage_error("needs at least one FILE");
  int stdin_count = 0;
  for (const std::string& f : inv.operands) stdin_count += f == "-";
  if (stdin_count > 1) return inv.messages.usage_error("standard input ('-') named more than once");
  bool all_ok = true;
  for (std::size_t i = 0; i < inv.operands.size(); ++i) {
    if (i > 0) std::printf("\n");
    all_ok = inspect_one(inv, inv.operands[i], seed, threads) && all_ok;
    flush_standard_output();
  }
  return all_ok ? kExitSuccess : kExitFailure;
}

}  // namespace

const Command& inspect_command() {
  static const Command command = {
      "inspect",
      "FILE...",
      "show what SAIS60 files hold",
      "Each FILE is decoded to its end, writing nothing, and its parameter set, sizes,\n"
      "ratio and tokens are shown. A stream is not read from a terminal unless -f is\n"
      "given.\n",
      {kSeedOption, kForceOption, kThreadsOption},
      run_inspect,
  };
  return command;
}

}  // namespace csdkit::tools
