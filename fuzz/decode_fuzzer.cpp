// Fuzz target: the decoder on arbitrary input, in memory.
//
// The first input byte picks the seed (odd: the installer's seed, even:
// plain), so scrambled streams are explored too; the rest is the stream.
// Output goes to a sink that keeps at most a few MB, so a stream that
// expands without end still finishes. Any crash, out-of-bounds access or
// undefined behaviour is a finding; every Error is an acceptable outcome.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "csdkit/sais60.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint32_t seed = (data[0] & 1) ? csdkit::INSTALLER_SEED : 0;
  const std::uint8_t* stream = data + 1;
  const std::size_t length = size - 1;
  std::size_t next = 0;
  std::size_t written = 0;
  csdkit::Decoder decoder;
  decoder.decode(
      [&](std::uint8_t* buffer, std::size_t want) -> long {
        std::size_t n = length - next < want ? length - next : want;
        std::memcpy(buffer, stream + next, n);
        next += n;
        return static_cast<long>(n);
      },
      [&](const std::uint8_t*, std::size_t n) {
        written += n;
        return written < (std::size_t{64} << 20);
      },
      seed);
  return 0;
}
