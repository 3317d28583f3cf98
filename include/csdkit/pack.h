// csdkit public interface: packing bytes into a SAIS60 stream, the options
// of a pack, and pack_stream, the one-call form of an Encoder
// (csdkit/encoder.h).
//
// Levels. 1 (fastest) .. 9 (smallest); a higher level never gives a larger
// stream than level 6 (levels 7..9 also try level 6's settings), and an
// input of up to 16 KiB never a larger one than any lower level. Speed and
// size are settled per level, not traded at will:
//   - level 6, the default, keeps its size: it is what a CSD is built with,
//     and no change for speed may make its streams larger;
//   - the speed goal belongs to level 1: to pack at least as fast as
//     `gzip -9` (CPU time, over a mixed set of files) into less than gzip
//     -9 does; bench/cpu_ratio.py measures the time, and a change that
//     makes level 1 faster may change its streams but not level 6's;
//   - no level trades size for speed beyond level 1: there is no faster,
//     larger level, and levels 2..5 lie between 1 and 6.
//
// Sets. The small set (9600-byte window), the large one (24960-byte window,
// stored blocks), or chosen: level 1 takes the large set without measuring
// (one attempt, streamed, for speed); above it by measurement: noise goes
// to the large set; other input of up to 256 KiB is packed in both sets and
// the smaller stream kept; a longer one goes to the large set unless the
// small set packs its first 64 KiB clearly smaller (a quick trial of both),
// and at levels 7..9 it is judged on its first 256 KiB and packed in full
// both ways when the trial is close. The choice never depends on the
// thread count: one thread and two give the same stream.
//
// Memory: a longer input packed once is streamed in bounded memory; where
// several attempts are compared, the input (up to 64 MiB at levels 7..9)
// and each attempt's stream are held.
#pragma once

#include <cstdint>

#include "csdkit/callbacks.h"
#include "csdkit/errors.h"

namespace csdkit {

// The parameter set of a stream (its mode bit: small 0, large 1).
enum class PackSet : int { automatic = -1, small = 0, large = 1 };

struct PackOptions {
  int level = 6;  // 1 (fastest) .. 9 (smallest)
  PackSet set = PackSet::automatic;
  // 1: everything on the calling thread. 2: where a pack compares several
  // attempts (or tries both sets on a sample), a second thread packs some
  // of them; it never calls a callback. When that thread cannot be started
  // the pack runs on one. The stream is the same either way.
  int threads = 1;
  // Called on the calling thread, now and then, with the count of input
  // bytes packed so far: bytes the parser has consumed and written as
  // tokens, not bytes merely read ahead. When several attempts are packed
  // it counts their mean, so it reaches the input's length only when the
  // last one ends. It never goes down; a successful pack ends with a call
  // that gives the input's length. May throw (csdkit/callbacks.h).
  ProgressCallback progress;
};

// What a pack produced, token by token.
struct PackStats {
  std::uint64_t input_bytes = 0;
  std::uint64_t output_bytes = 0;
  PackSet set = PackSet::automatic;  // the set used
  std::uint64_t literals = 0, matches = 0, phrases = 0, pairs = 0;
  std::uint64_t resets = 0, stored_blocks = 0, stored_bytes = 0;
};

using PackRead = ReadCallback;
using PackWrite = WriteCallback;

// Packs everything `read` gives into one stream scrambled with `seed`
// (0 = plain), with a new Encoder for the call. On failure part of the
// stream may already have been written. A callback that throws: see
// csdkit/callbacks.h (the exception passes to the caller).
Error pack_stream(const PackRead& read, const PackWrite& write, std::uint32_t seed,
                  const PackOptions& options, PackStats* stats = nullptr);

}  // namespace csdkit
