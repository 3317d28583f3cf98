// csdkit public interface: packing bytes into a SAIS60 stream.
//
// pack_stream reads its input through a callback in pieces and writes the
// scrambled stream through another. The level (1..9) trades speed for size;
// a higher level never gives a larger stream than level 6 (levels 7..9 also
// try level 6's settings), and an input of up to 16 KiB never a larger one
// than any lower level. The parameter set is the small one (9600-byte
// window), the large one (24960-byte window, stored blocks), or chosen by
// measurement: noise goes to the large set; other input of up to 256 KiB
// is packed in both sets and the smaller stream kept; a longer one goes to
// the large set unless the small set packs its first 64 KiB clearly smaller
// (a quick trial of both, on two threads), and at levels 7..9 it is judged
// on its first 256 KiB and packed in full both ways when the trial is close.
// Memory: a longer input packed once is streamed in bounded memory; where
// several attempts are compared, the input (up to 64 MiB at levels 7..9)
// and each attempt's stream are held.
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
