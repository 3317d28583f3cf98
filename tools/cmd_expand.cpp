// csdkit expand: one SAIS60 file into its plain bytes.
//
//   csdkit expand [OPTIONS] SRC DST
//   csdkit expand [OPTIONS] -c SRC
//
// The decoder reads SRC (or standard input) through a callback and writes
// the expansion through another straight into the destination (see io.h):
// a file is written as a new file in its folder, stamped with a regular
// SRC's times, given the old file's owner and permission bits, and put in
// place only when the stream decoded completely, so a failure leaves an
// existing DST as it was; a link's file is replaced and the link kept;
// standard output, a pipe or a device is written in place, unstamped; a DST
// that is SRC itself is refused.
#include <string>

#include "csdkit/sais60.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/decode_run.h"
#include "tools/io.h"
#include "tools/progress.h"

namespace csdkit::tools {

namespace {

int run_expand(Invocation& inv) {
  const Messages& m = inv.messages;
  std::uint32_t seed = 0;
  if (!inv.seed(seed)) return kExitUsage;
  const bool to_stdout = inv.given("stdout");
  if (to_stdout ? inv.operands.size() != 1 : inv.operands.size() != 2)
    return m.usage_error(to_stdout ? "with -c, needs SRC alone" : "needs SRC and DST (or -c SRC)");
  const std::string& source = inv.operands[0];
  const std::string destination = to_stdout ? "-" : inv.operands[1];

  Input in;
  if (int e = in.open(source); e != 0) {
    m.failure(in.name(), "cannot read", e);
    return kExitFailure;
  }
  if (refuse_terminal_input(inv, in)) return kExitFailure;
  Output out;
  if (int e = out.open(destination, in); e != 0) {
    m.failure(output_name(destination), "cannot write", e);
    return kExitFailure;
  }

  Progress progress("csdkit: expand: " + in.name(), in.size(),
                    progress_wanted(inv.quiet, out.is_stdout()));
  Decoder decoder;
  const DecodeRun run = run_decode(
      decoder, in, seed,
      [&](const std::uint8_t* data, std::size_t size) { return out.write(data, size); }, progress);
  if (run.error != Error::ok) {
    report_decode_failure(m, in, decoder, run, out.name(), out.error());
    return kExitFailure;
  }
  out.take_from(in, false);
  if (int e = out.commit(); e != 0) {
    m.failure(out.name(), "cannot complete", e);
    return kExitFailure;
  }
  if (inv.verbose)
    m.note(
        in.name() + ": " +
        summary_text(run.consumed, out.written(), run.consumed, out.written(), progress.seconds()));
  return kExitSuccess;
}

}  // namespace

const CommandSpec& expand_command() {
  static const CommandSpec spec = {
      "expand",
      "SRC DST\n-c SRC",
      "expand the SAIS60 file SRC into DST",
      "DST is replaced only once the stream has decoded completely, and takes SRC's\n"
      "last-access and last-write times. A stream is not read from a terminal unless\n"
      "-f is given.\n",
      {kSeedOption, kStdoutOption, kForceOption},
      run_expand,
  };
  return spec;
}

}  // namespace csdkit::tools
