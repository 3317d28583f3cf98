// Fuzz target: pack, then expand; the expansion must give the input back.
//
// Input: three steering bytes, then the data.
//   byte 0: the level, 0..10 (0 and 10 are out of range and must be refused
//           with bad_options before anything is written);
//   byte 1: bits 0..1 the parameter set (auto, small, large, or 2, out of
//           range), bit 2 the seed (installer's or plain), bits 3..5 how
//           many bytes the read callback gives at a time;
//   byte 2: how many times the data is repeated (1..32), each copy's first
//           byte raised by its number. Short inputs then still reach past
//           the windows (9600 and 24960 bytes) and past the 64 KiB where
//           the automatic choice stops trying both sets (up to 256 KiB).
// The stream is decoded by a new Decoder with the same seed. Besides the
// round trip, the statistics must agree: input and output counts, the set
// used (the stream's mode bit) and, when a set was asked for, that set.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "csdkit/sais60.h"
#include "fuzz_check.h"

namespace {

constexpr std::size_t kPieces[8] = {65536, 1, 3, 100, 4096, 4097, 9600, 30000};
constexpr std::size_t kMaxInput = std::size_t{256} << 10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace csdkit;
  fuzz::Steer steer(data, size);
  PackOptions options;
  options.level = steer.byte() % 11;
  const std::uint8_t how = steer.byte();
  const int set_choice = how & 3;
  // The fourth choice is a value outside the enumeration: it must be refused.
  options.set = set_choice == 0 ? PackSet::automatic : static_cast<PackSet>(set_choice - 1);
  options.threads = 1 + ((how >> 6) & 1);
  const std::uint32_t seed = (how & 4) ? INSTALLER_SEED : 0;
  const std::size_t piece = kPieces[(how >> 3) & 7];
  const int copies = 1 + steer.byte() % 32;

  std::vector<std::uint8_t> input;
  for (int k = 0; k < copies && input.size() + steer.size() <= kMaxInput; ++k) {
    const std::size_t at = input.size();
    input.insert(input.end(), steer.data(), steer.data() + steer.size());
    if (steer.size() > 0) input[at] = static_cast<std::uint8_t>(input[at] + k);
  }

  std::size_t next = 0;
  std::vector<std::uint8_t> packed;
  PackStats stats;
  const Error e = pack_stream(
      [&](std::uint8_t* buffer, std::size_t want) -> long {
        std::size_t n = std::min({input.size() - next, want, piece});
        if (n) std::memcpy(buffer, input.data() + next, n);
        next += n;
        return static_cast<long>(n);
      },
      [&](const std::uint8_t* bytes, std::size_t n) {
        packed.insert(packed.end(), bytes, bytes + n);
        return true;
      },
      seed, options, &stats);

  const bool valid = options.level >= 1 && options.level <= 9 && options.set != static_cast<PackSet>(2);
  if (!valid) {
    FUZZ_CHECK(e == Error::bad_options);
    FUZZ_CHECK(packed.empty());
    return 0;
  }
  FUZZ_CHECK(e == Error::ok);
  FUZZ_CHECK(stats.input_bytes == input.size());
  FUZZ_CHECK(stats.output_bytes == packed.size());
  FUZZ_CHECK(stats.set == PackSet::small || stats.set == PackSet::large);
  if (options.set != PackSet::automatic) FUZZ_CHECK(stats.set == options.set);

  Decoder decoder;
  std::vector<std::uint8_t> output;
  const Error d = decoder.decode(packed, output, seed);
  if (d != Error::ok) std::fprintf(stderr, "expand: %s\n", decoder.error_detail());
  FUZZ_CHECK(d == Error::ok);
  FUZZ_CHECK(decoder.stats().mode_bit == static_cast<int>(stats.set));
  FUZZ_CHECK(output == input);
  return 0;
}
