// csdkit public interface: packing bytes into a SAIS60 stream.
//
// pack_stream reads its input through a callback in pieces and writes the
// scrambled stream through another; its memory stays bounded whatever the
// input's length. The level (1..9) trades speed for size. The parameter set
// is the small one (9600-byte window), the large one (24960-byte window,
// stored blocks), or chosen automatically: an input that ends within the
// first 64 KiB is packed both ways and the smaller stream kept; for a
// longer one, its first 256 KiB tell whether it looks like binary data
// (small set) or like text or noise (large set).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "csdkit/errors.h"

namespace csdkit {

enum PackSet : int { PACK_SET_AUTO = -1, PACK_SET_SMALL = 0, PACK_SET_LARGE = 1 };

struct PackOptions {
  int level = 6;  // 1 (fastest) .. 9 (smallest)
  int set = PACK_SET_AUTO;
  // Called now and then with the count of input bytes packed so far.
  std::function<void(std::uint64_t)> progress;
};

// What a pack produced, token by token.
struct PackStats {
  std::uint64_t input_bytes = 0;
  std::uint64_t output_bytes = 0;
  int set = PACK_SET_AUTO;  // the set used
  std::uint64_t literals = 0, matches = 0, phrases = 0, pairs = 0;
  std::uint64_t resets = 0, stored_blocks = 0, stored_bytes = 0;
};

using PackRead = ReadCallback;
using PackWrite = WriteCallback;

// Packs everything `read` gives into one stream scrambled with `seed`
// (0 = plain). On failure part of the stream may already have been written.
Error pack_stream(const PackRead& read, const PackWrite& write, std::uint32_t seed,
                  const PackOptions& options, PackStats* stats = nullptr);

}  // namespace csdkit
