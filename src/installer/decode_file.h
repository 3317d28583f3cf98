// Expanding one compressed file of the CSD into the product, inside a
// private memory arena and without ever leaving a partial product file.
//
// Each call takes a fresh arena of DECODE_ARENA_SIZE bytes (decimal, its own
// bookkeeping included), makes it the default memory resource while the
// decoder runs, then restores the previous default and destroys the arena
// with whatever the decoder still held in it. So every file starts from an
// empty arena, and one that needs more than the arena has fails with 15.
//
// With a manifest (manifest.h) the temporary must also hold exactly the
// bytes the manifest names before it may replace the destination.
//
// The decoder writes into a temporary file beside the destination, which it
// stamps with the compressed file's times; only a complete, successful
// expansion is renamed over the destination. On any failure the temporary is
// removed and the destination is exactly as it was.
#pragma once

#include <cstddef>
#include <cstdint>

#include "csdkit/decoder.h"
#include "installer/manifest.h"

namespace csdkit::installer {

inline constexpr std::size_t DECODE_ARENA_SIZE = 16000000;

// Expands `source` (scrambled with `seed`) into `destination` with the run's
// one `decoder` (so the window carries over from file to file); a
// DecodeResult. 15 when the arena cannot be had; otherwise the decoder's
// result, except that a destination that cannot be created gives 11 and one
// that cannot be put in place after a good expansion gives 13.
int decode_file(Decoder& decoder, const char* source, const char* destination, std::uint32_t seed);

// The same with an arena of `arena_size` bytes; when `arena_used` is given it
// receives how many bytes of the arena the decode took (0 if there was none).
int decode_file_in_arena(Decoder& decoder, const char* source, const char* destination,
                         std::uint32_t seed, std::size_t arena_size, std::size_t* arena_used);

// decode_file for a CSD that carries a manifest: the expansion must also
// have `expected`'s digest and size before it replaces the destination;
// otherwise it is discarded and the result is 15.
int decode_file_verified(Decoder& decoder, const char* source, const char* destination,
                         std::uint32_t seed, const ManifestFile& expected);

}  // namespace csdkit::installer
