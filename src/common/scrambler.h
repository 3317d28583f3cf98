// The scrambler that every compressed file is stored under.
//
// Byte i of a file is XORed with bits 20..27 of a 32-bit state that starts at
// the file's seed and steps once per byte. The step is an invertible map of
// 32-bit values that keeps 0 fixed, so a seed of 0 leaves a file plain. The
// keystream depends only on the seed and the byte's position, so reading and
// writing in pieces of any size agree, and scrambling twice restores the
// bytes. Decoder, encoder and the installer's file channels all use this
// one definition.
#pragma once

#include <cstddef>
#include <cstdint>

namespace csdkit {

// One keystream step.
inline std::uint32_t scramble_step(std::uint32_t s) {
  return ((s ^ (s >> 3)) << 12) | (s >> 20);
}

// XORs `length` bytes in place with the keystream from `state`; returns the
// state after the last byte (0 stays 0 and leaves the buffer alone).
std::uint32_t scramble(std::uint8_t* buffer, std::size_t length, std::uint32_t state);

}  // namespace csdkit
