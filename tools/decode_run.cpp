// Decoding for expand, inspect and verify; see decode_run.h.
#include "tools/decode_run.h"

#include <atomic>
#include <thread>

namespace csdkit::tools {

bool decode_settings(const Invocation& inv, std::uint32_t& seed, int& threads) {
  return inv.seed(seed) && inv.threads(threads);
}

// Only standard input on a terminal is refused, and -f lifts even that; a named file, or standard
// input from a pipe or a file, gives false without any message.
bool refuse_terminal_input(const Invocation& inv, const Input& in) {
  if (!in.is_stdin() || !in.is_terminal() || inv.given("force")) return false;
  inv.messages.failure(in.name(),
                       "is a terminal; a packed stream is not read from one (-f reads it all the "
                       "same)");
  return true;
}

// The terminal check runs only once the open has succeeded, so a file that cannot be opened gets
// only open_input's failure line.
bool open_stream_input(const Invocation& inv, Input& in, const std::string& path) {
  return open_input(inv.messages, in, path) && !refuse_terminal_input(inv, in);
}

namespace {

constexpr std::uint64_t kTwoThreadsFrom = 16 * 1024;

int threads_for(int asked, const Input& in) {
  if (asked) return asked;
  if (std::thread::hardware_concurrency() < 2) return 1;
  // Size 0 is both an unknown size (a pipe, a terminal) and an empty regular file; both get two
  // threads. For example, a 20000-byte file gets two threads and a file of exactly 16384 bytes
  // gets one.
  return in.size() == 0 || in.size() > kTwoThreadsFrom ? 2 : 1;
}

}  // namespace

DecodeRun run_decode(Decoder& decoder, const Input& in, std::uint32_t seed,
                     const WriteCallback& sink, Progress& progress, int threads) {
  DecodeRun run;
  decoder.set_threads(threads_for(threads, in));
  // With two threads the reads run on the decoder's reading thread while
  // the writes report progress on this one.
  std::atomic<std::uint64_t> consumed{0};
  std::uint64_t produced = 0;
  // errno is taken at once on a failed read, for the failure line. `consumed` is atomic because
  // this callback may run on the decoder's reading thread while `write` loads it here.
  ReadCallback read = [&](std::uint8_t* buffer, std::size_t size) {
    long n = read_some(in.fd(), buffer, size);
    if (n < 0)
      run.read_errno = errno;
    else
      consumed.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
    return n;
  };
  // A false from the sink goes back to the decoder as it is, and bytes the sink refused are not
  // counted in `produced`.
  WriteCallback write = [&](const std::uint8_t* data, std::size_t size) {
    if (!sink(data, size)) return false;
    produced += size;
    progress.update(consumed.load(std::memory_order_relaxed), produced);
    return true;
  };
  run.error = decoder.decode(read, write, seed);
  run.consumed = consumed.load();
  // The progress line is wiped here, before the caller prints any failure line.
  progress.finish();
  return run;
}

void report_decode_failure(const Messages& m, const Input& in, const Decoder& decoder,
                           const DecodeRun& run, const std::string& sink_name, int sink_errno) {
  const int code = static_cast<int>(run.error);
  switch (run.error) {
    case Error::ok:
      return;
    case Error::write_failed:
      m.failure(sink_name, "write failed", sink_errno, code);
      return;
    case Error::read_failed:
      m.failure(in.name(), "read failed", run.read_errno, code);
      return;
    case Error::truncated:
      // A truncated stream with nothing read means the input was empty. Once any byte has been
      // read, the decoder's own detail is used instead.
      if (run.consumed == 0) {
        m.failure(in.name(), "empty, not a SAIS60 stream", 0, code);
        return;
      }
      break;
    default:
      break;
  }
  m.failure(in.name(), decoder.error_detail(), 0, code);
}

}  // namespace csdkit::tools
