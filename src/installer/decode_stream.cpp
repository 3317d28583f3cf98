// decode_stream: a descriptor and a sink around the decoder. See
// decode_stream.h.
#include "installer/decode_stream.h"

#include <cerrno>

#include "platform/file_io.h"

namespace csdkit {

// Any Error listed without its own return, and any value not listed, falls out of the switch and
// gives DECODE_BAD_STREAM (15).
int decode_result_for(Error error) {
  switch (error) {
    case Error::ok:
      return DECODE_OK;
    case Error::read_failed:
    case Error::truncated:
      return DECODE_READ_FAILED;
    case Error::write_failed:
      return DECODE_WRITE_FAILED;
    case Error::bad_magic:
    case Error::corrupt:
    case Error::out_of_memory:
    case Error::bad_options:
    case Error::aborted:
      break;
  }
  return DECODE_BAD_STREAM;
}

DecodeOutcome decode_stream(Decoder& decoder, int source, const WriteCallback& write,
                            std::uint32_t seed) {
  // One table for the whole stream, whatever a test installs meanwhile.
  const platform::FileOps& ops = platform::file_ops();
  int read_error = 0;
  ReadCallback read = [&ops, &read_error, source](std::uint8_t* buffer, std::size_t size) -> long {
    // errno is cleared first, so a failed read that sets no errno is recorded as EIO rather than
    // as a stale value from an earlier call.
    errno = 0;
    long n = ops.read(source, buffer, size);
    if (n < 0) read_error = errno != 0 ? errno : EIO;
    return n;
  };
  // The lambda holds read_error by reference, so it must not be used after this call returns.
  Error error = decoder.decode(read, write, seed);
  if (error == Error::ok) return {};
  DecodeOutcome outcome{decode_result_for(error), error, decoder.error_detail(), 0};
  // Only a failed read carries its errno; a truncated stream also gives 12 but keeps read_error at
  // 0.
  if (error == Error::read_failed) outcome.read_error = read_error;
  return outcome;
}

}  // namespace csdkit
