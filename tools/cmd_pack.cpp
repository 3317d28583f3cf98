// csdkit pack: a file (or standard input) into one SAIS60 file.
//
//   csdkit pack [OPTIONS] SRC DST
//   csdkit pack [OPTIONS] -c SRC
//
// The encoder reads its input through a callback and writes the stream
// through another, so its memory stays bounded whatever the input's size
// and a pipe works as well as a file on either side. The destination is
// written only once the stream is complete (see io.h); a failed pack
// leaves no partial file behind. The packed file keeps a regular source's
// times and permission bits (less setuid, setgid and sticky).
//
// Without -f, pack refuses what is most likely a slip: an existing
// destination, an input that is a SAIS60 stream already (its two operands
// swapped), and standard output on a terminal (a packed stream is binary).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/scrambler.h"
#include "csdkit/pack.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/io.h"
#include "tools/progress.h"

namespace csdkit::tools {

namespace {

// Whether the first bytes of an input are the magic of a stream, plain or
// scrambled with `seed`.
bool is_stream_start(const std::uint8_t* head, std::size_t size, std::uint32_t seed) {
  static constexpr char kMagic[] = "SAIS60";
  if (size < sizeof kMagic - 1) return false;
  if (std::memcmp(head, kMagic, sizeof kMagic - 1) == 0) return true;
  std::uint8_t plain[sizeof kMagic - 1];
  std::memcpy(plain, head, sizeof plain);
  scramble(plain, sizeof plain, seed);
  return std::memcmp(plain, kMagic, sizeof plain) == 0;
}

int run_pack(Invocation& inv) {
  const Messages& m = inv.messages;
  PackOptions options;
  options.threads = 2;
  std::uint32_t seed = 0;
  if (!inv.seed(seed)) return kExitUsage;
  if (std::optional<std::string> level = inv.value("level")) options.level = std::stoi(*level);
  if (std::optional<std::string> set = inv.value("set"))
    options.set = *set == "small" ? PackSet::small : PackSet::large;
  std::string source, destination;
  if (!source_and_destination(inv, source, destination)) return kExitUsage;

  Input in;
  if (!open_input(m, in, source)) return kExitFailure;
  // The first bytes are read ahead: an input that is a stream of this
  // format already (pack's two operands swapped, most likely) is refused.
  std::uint8_t head[6];
  std::size_t head_size = 0;
  while (head_size < sizeof head) {
    const long n = read_some(in.fd(), head + head_size, sizeof head - head_size);
    if (n < 0) {
      m.failure(in.name(), "read failed", errno);
      return kExitFailure;
    }
    if (n == 0) break;
    head_size += static_cast<std::size_t>(n);
  }
  if (!inv.given("force") && is_stream_start(head, head_size, seed)) {
    m.failure(in.name(), "is a SAIS60 stream already; -f packs it all the same");
    return kExitFailure;
  }
  Output out;
  if (destination == "-" && !inv.given("force") && ::isatty(STDOUT_FILENO)) {
    m.failure("standard output",
              "is a terminal; a packed stream is not written to one (-f writes it all the same)");
    return kExitFailure;
  }
  if (!open_output(inv, out, destination, in)) return kExitFailure;

  Progress progress("csdkit: pack: " + in.name(), in.size(),
                    progress_wanted(inv.quiet, out.is_stdout()));
  int read_errno = 0;
  std::size_t head_given = 0;
  PackRead read = [&](std::uint8_t* buffer, std::size_t size) -> long {
    if (head_given < head_size) {
      const std::size_t n = std::min(size, head_size - head_given);
      std::memcpy(buffer, head + head_given, n);
      head_given += n;
      return static_cast<long>(n);
    }
    const long n = read_some(in.fd(), buffer, size);
    if (n < 0) read_errno = errno;
    return n;
  };
  PackWrite write = [&](const std::uint8_t* data, std::size_t size) {
    return out.write(data, size);
  };
  // The share shown is of the input packed, not read: the encoder reads
  // far ahead of what it has packed.
  options.progress = [&](std::uint64_t packed) { progress.update(packed, packed); };

  PackStats stats;
  const Error result = pack_stream(read, write, seed, options, &stats);
  progress.finish();
  if (result == Error::read_failed) {
    m.failure(in.name(), "read failed", read_errno, static_cast<int>(result));
    return kExitFailure;
  }
  if (result == Error::write_failed) {
    out.end_if_reader_gone();
    m.failure(out.name(), "write failed", out.error(), static_cast<int>(result));
    return kExitFailure;
  }
  if (result != Error::ok) {
    m.failure(in.name(), error_name(result), 0, static_cast<int>(result));
    return kExitFailure;
  }
  out.take_from(in, true);
  if (int e = out.commit(); e != 0) {
    m.failure(out.name(), "cannot complete", e);
    return kExitFailure;
  }
  if (inv.given("stats")) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "%s: %" PRIu64 " -> %" PRIu64 " bytes, %s set, %" PRIu64 " literals, %" PRIu64
                  " matches, %" PRIu64 " phrases, %" PRIu64 " pairs, %" PRIu64 " resets, %" PRIu64
                  " stored blocks (%" PRIu64 " bytes)",
                  in.name().c_str(), stats.input_bytes, stats.output_bytes,
                  stats.set == PackSet::small ? "small" : "large", stats.literals, stats.matches,
                  stats.phrases, stats.pairs, stats.resets, stats.stored_blocks,
                  stats.stored_bytes);
    m.note(line);
  }
  if (inv.verbose)
    m.note(in.name() + ": " +
           summary_text(stats.input_bytes, stats.output_bytes, stats.output_bytes,
                        stats.input_bytes, progress.seconds()));
  return kExitSuccess;
}

}  // namespace

const Command& pack_command() {
  static const Command command = {
      "pack",
      "SRC DST\n-c SRC",
      "pack the file SRC into the SAIS60 file DST",
      "The stream is scrambled with the installer's seed unless --seed says otherwise,\n"
      "so that csdinstall can expand it. The level trades speed for size; without\n"
      "--small or --large the parameter set is chosen from the data. DST is replaced\n"
      "only once the stream is complete. Without -f, an existing DST is not replaced,\n"
      "an input that is a SAIS60 stream already is not packed again, and a packed\n"
      "stream is not written to a terminal.\n",
      {
          kSeedOption,
          kStdoutOption,
          {"force", 'f', "force", nullptr,
           "replace an existing DST; write a packed stream\n"
           "to a terminal, and pack a SAIS60 stream again,\n"
           "all the same"},
          {"level", '1', nullptr, nullptr, "the level, -1 fastest .. -9 smallest (default -6)",
           "-1 .. -9", "1"},
          {"level", '2', nullptr, nullptr, nullptr, nullptr, "2"},
          {"level", '3', nullptr, nullptr, nullptr, nullptr, "3"},
          {"level", '4', nullptr, nullptr, nullptr, nullptr, "4"},
          {"level", '5', nullptr, nullptr, nullptr, nullptr, "5"},
          {"level", '6', nullptr, nullptr, nullptr, nullptr, "6"},
          {"level", '7', nullptr, nullptr, nullptr, nullptr, "7"},
          {"level", '8', nullptr, nullptr, nullptr, nullptr, "8"},
          {"level", '9', nullptr, nullptr, nullptr, nullptr, "9"},
          {"set", 0, "small", nullptr, "the small parameter set (9600-byte history)", nullptr,
           "small", true},
          {"set", 0, "large", nullptr,
           "the large parameter set (24960-byte history,\n"
           "stored blocks for data that does not pack)",
           nullptr, "large", true},
          {"stats", 0, "stats", nullptr,
           "print the set used and the tokens written on\nstandard error"},
      },
      run_pack,
  };
  return command;
}

}  // namespace csdkit::tools
