// One decode as the csdkit commands run it: from an Input, through a
// Decoder, into whatever the command does with the bytes (a destination, a
// comparison, nothing), with progress, and with one failure line that names
// the file at fault and the system's reason.
#pragma once

#include <cstdint>
#include <string>

#include "csdkit/decoder.h"
#include "tools/cli.h"
#include "tools/io.h"
#include "tools/progress.h"

namespace csdkit::tools {

struct DecodeRun {
  Error error = Error::ok;
  int read_errno = 0;          // why the input's read failed
  std::uint64_t consumed = 0;  // bytes of the input read
};

// --seed and --threads of a decoding command: false after the usage error.
bool decode_settings(const Invocation& inv, std::uint32_t& seed, int& threads);

// A stream on standard input is not read from a terminal unless -f is
// given: true (after the failure line) when `in` is refused.
bool refuse_terminal_input(const Invocation& inv, const Input& in);
// Opens `in` on `path` for a stream to decode (open_input, then
// refuse_terminal_input): false after the failure line.
bool open_stream_input(const Invocation& inv, Input& in, const std::string& path);

// Decodes `in` into `sink`, telling `progress` how far it got, on
// `threads` threads (0: two when the machine has two cores or more and the
// input is a file of over 16 KiB or of unknown size, else one).
DecodeRun run_decode(Decoder& decoder, const Input& in, std::uint32_t seed,
                     const WriteCallback& sink, Progress& progress, int threads = 0);

// The failure line of a decode that failed: the input named for what its
// stream holds or its read, `sink_name` (and `sink_errno`) for a failed
// write.
void report_decode_failure(const Messages& m, const Input& in, const Decoder& decoder,
                           const DecodeRun& run, const std::string& sink_name, int sink_errno);

}  // namespace csdkit::tools
