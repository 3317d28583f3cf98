// csdkit verify: do SAIS60 files hold complete streams, and does one
// expand to a given original?
//
//   csdkit verify [OPTIONS] FILE...
//   csdkit verify [OPTIONS] --against ORIGINAL FILE
//
// Each file is decoded to its end into a sink that writes nothing. The
// format carries no check value (no checksum, no stored length), so on its
// own a verify can only check the stream's structure: the magic, that every
// token names something that exists, and the end token before the input
// ends. Whether the bytes are the right ones only a comparison can tell:
// with --against the expansion is compared with ORIGINAL as it comes, and
// the first difference is reported the way cmp reports it (the byte counted
// from 1 and its line; "EOF on X after byte N" when one side is shorter).
// The decode stops at the first difference.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "csdkit/sais60.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/decode_run.h"
#include "tools/io.h"
#include "tools/progress.h"

namespace csdkit::tools {

namespace {

// The expansion against the original, piece by piece.
class Comparison {
 public:
  explicit Comparison(const Input& original) : original_(original) {}

  // The decoder's sink: false stops the decode (a difference, or the
  // original could not be read).
  bool take(const std::uint8_t* data, std::size_t size) {
    theirs_.resize(size);
    std::size_t have = 0;
    while (have < size) {
      long n = read_some(original_.fd(), theirs_.data() + have, size - have);
      if (n < 0) {
        read_errno_ = errno;
        return false;
      }
      if (n == 0) break;
      have += static_cast<std::size_t>(n);
    }
    const std::size_t common = std::min(have, size);
    const auto [ours, other] = std::mismatch(data, data + common, theirs_.data());
    const std::size_t same = static_cast<std::size_t>(ours - data);
    lines_ += static_cast<std::uint64_t>(std::count(data, data + same, '\n'));
    if (same > 0) last_ = data[same - 1];
    bytes_ += same;
    if (same < common) {
      differs_ = true;
      return false;
    }
    if (have < size) {
      original_ended_ = true;
      return false;
    }
    return true;
  }

  // After a complete decode: the original must end there too.
  bool original_goes_on() {
    std::uint8_t extra;
    long n = read_some(original_.fd(), &extra, 1);
    if (n < 0) read_errno_ = errno;
    return n > 0;
  }

  int read_errno() const { return read_errno_; }
  bool differs() const { return differs_; }
  bool original_ended() const { return original_ended_; }

  // cmp's words for where the sides part: "byte 7, line 2" for a
  // difference; "EOF on X after byte 4, line 1" (or ", in line 2" when the
  // last line has no newline, or "EOF on X which is empty").
  std::string difference() const {
    return "byte " + std::to_string(bytes_ + 1) + ", line " + std::to_string(lines_ + 1);
  }
  std::string eof_on(const std::string& name) const {
    if (bytes_ == 0) return "EOF on " + name + " which is empty";
    const bool whole = last_ == '\n';
    return "EOF on " + name + " after byte " + std::to_string(bytes_) +
           (whole ? ", line " : ", in line ") + std::to_string(whole ? lines_ : lines_ + 1);
  }

 private:
  const Input& original_;
  std::vector<std::uint8_t> theirs_;
  std::uint64_t bytes_ = 0;  // bytes equal so far
  std::uint64_t lines_ = 0;  // newlines among them
  std::uint8_t last_ = 0;
  bool differs_ = false;
  bool original_ended_ = false;
  int read_errno_ = 0;
};

bool verify_one(const Invocation& inv, const std::string& path, std::uint32_t seed,
                const std::string* against, int threads) {
  const Messages& m = inv.messages;
  Input in;
  if (!open_stream_input(inv, in, path)) return false;
  Input original;
  if (against && !open_input(m, original, *against)) return false;
  Comparison comparison(original);
  Progress progress("csdkit: verify: " + in.name(), in.size(), progress_wanted(inv.quiet, false));
  Decoder decoder;
  const DecodeRun run = run_decode(
      decoder, in, seed,
      [&](const std::uint8_t* data, std::size_t size) {
        return !against || comparison.take(data, size);
      },
      progress, threads);
  if (against) {
    const std::string differs = "differs from " + original.name() + ": ";
    if (comparison.read_errno() != 0) {
      m.failure(original.name(), "read failed", comparison.read_errno());
      return false;
    }
    if (comparison.differs()) {
      m.failure(in.name(), differs + comparison.difference());
      return false;
    }
    if (comparison.original_ended()) {
      m.failure(in.name(), differs + comparison.eof_on(original.name()));
      return false;
    }
  }
  if (run.error != Error::ok) {
    report_decode_failure(m, in, decoder, run, "", 0);
    return false;
  }
  const std::uint64_t expanded = decoder.stats().output_bytes;
  if (against) {
    if (comparison.original_goes_on()) {
      m.failure(in.name(), "differs from " + original.name() + ": " +
                               comparison.eof_on("the expansion of " + in.name()));
      return false;
    }
    if (comparison.read_errno() != 0) {
      m.failure(original.name(), "read failed", comparison.read_errno());
      return false;
    }
    if (!inv.quiet)
      std::printf("%s: ok: expands to %s (%" PRIu64 " bytes)\n", in.name().c_str(),
                  original.name().c_str(), expanded);
  } else if (!inv.quiet) {
    std::printf("%s: ok: a complete stream, %" PRIu64 " bytes expanded\n", in.name().c_str(),
                expanded);
  }
  if (inv.verbose)
    m.note(in.name() + ": " +
           summary_text(run.consumed, expanded, run.consumed, expanded, progress.seconds()));
  return true;
}

int run_verify(Invocation& inv) {
  const Messages& m = inv.messages;
  std::uint32_t seed = 0;
  int threads = 0;
  if (!decode_settings(inv, seed, threads)) return kExitUsage;
  const std::optional<std::string> against = inv.value("against");
  if (inv.operands.empty()) return m.usage_error("needs at least one FILE");
  int stdin_count = against && *against == "-";
  for (const std::string& f : inv.operands) stdin_count += f == "-";
  if (stdin_count > 1) return m.usage_error("standard input ('-') named more than once");
  bool all_ok = true;
  for (const std::string& file : inv.operands) {
    all_ok = verify_one(inv, file, seed, against ? &*against : nullptr, threads) && all_ok;
    flush_standard_output();
  }
  if (!against && !inv.quiet)
    std::printf(
        "The SAIS60 format carries no check value: only the streams' structure was checked.\n"
        "Compare the bytes with an original with --against ORIGINAL.\n");
  return all_ok ? kExitSuccess : kExitFailure;
}

}  // namespace

const Command& verify_command() {
  static const Command command = {
      "verify",
      "FILE...\n--against ORIGINAL FILE",
      "check that SAIS60 files hold complete streams",
      "Each FILE is decoded to its end, writing nothing. The format carries no check\n"
      "value, so without an original only the stream's structure is checked: the magic,\n"
      "every token, and the end token. With --against, the expansion of FILE is\n"
      "compared with ORIGINAL and the first difference is reported as cmp reports it.\n",
      {kSeedOption,
       kForceOption,
       kThreadsOption,
       {"against", 0, "against", "ORIGINAL",
        "compare the expansion with ORIGINAL ('-':\nstandard input)"}},
      run_verify,
  };
  return command;
}

}  // namespace csdkit::tools
