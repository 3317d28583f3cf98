// decode_file: one compressed file expanded inside a private memory arena.
//
// Each call takes a fresh arena of DECODE_ARENA_SIZE bytes (decimal, its own
// bookkeeping included), gives it to the decoder as its memory resource
// while decode_stream runs (the process's default resource is never
// swapped), and then destroys it with whatever the decoder still held in it. So every file starts
// from an empty arena, and one that needs more than the arena has fails with 15.
//
// This is the one routine that expands a file of a CSD: the installer runs
// it for every packed entry (stage_entry.h), and the CSD commands run it to
// test and check entries, so both see the same memory limit and the same
// results.
#pragma once

#include <cstddef>
#include <cstdint>

#include "csdkit/decoder.h"
#include "installer/decode_stream.h"

namespace csdkit::installer {

inline constexpr std::size_t DECODE_ARENA_SIZE = 16000000;

// Expands the stream read from the descriptor `source` (scrambled with
// `seed`) into `write` with the run's one `decoder` (whose window carries
// over from the file before), inside a fresh arena of `arena_size` bytes.
// decode_stream's outcome; 15 with Error::out_of_memory when the arena
// cannot be had. When `arena_used` is given it receives how many bytes of
// the arena the decode took (0 if there was none).
DecodeOutcome decode_file(Decoder& decoder, int source, const WriteCallback& write,
                          std::uint32_t seed, std::size_t arena_size = DECODE_ARENA_SIZE,
                          std::size_t* arena_used = nullptr);

// The same for a caller that reads the stream itself (the CSD commands count
// what they read): `read` instead of a descriptor.
DecodeOutcome decode_file(Decoder& decoder, const ReadCallback& read, const WriteCallback& write,
                          std::uint32_t seed, std::size_t arena_size = DECODE_ARENA_SIZE,
                          std::size_t* arena_used = nullptr);

// The cause of the outcome when the arena itself could not be had.
inline constexpr const char* NO_ARENA = "no memory for the decode arena";

}  // namespace csdkit::installer
