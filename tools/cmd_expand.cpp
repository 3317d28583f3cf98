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
  int threads = 0;
  if (!decode_settings(inv, seed, threads)) return kExitUsage;
  std::string source, destination;
  if (!source_and_destination(inv, source, destination)) return kExitUsage;

  Input in;
  if (!open_stream_input(inv, in, source)) return kExitFailure;
  Output out;
  if (!open_output(inv, out, destination, in)) return kExitFailure;

  Progress progress("csdkit: expand: " + in.name(), in.size(),
                    progress_wanted(inv.quiet, out.is_stdout()));
  Decoder decoder;
  const DecodeRun run = run_decode(
      decoder, in, seed,
      [&](const std::uint8_t* data, std::size_t size) { return out.write(data, size); }, progress,
      threads);
  if (run.error != Error::ok) {
    out.end_if_reader_gone();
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

const Command& expand_command() {
  static const Command command = {
      "expand",
      "SRC DST\n-c SRC",
      "expand the SAIS60 file SRC into DST",
      "DST is written only once the stream has decoded completely, and takes SRC's\n"
      "last-access and last-write times. Without -f, an existing DST is not replaced\n"
      "and a stream is not read from a terminal.\n",
      {kSeedOption, kStdoutOption, kReplaceOption, kThreadsOption},
      run_expand,
  };
  return command;
}

}  // namespace csdkit::tools
