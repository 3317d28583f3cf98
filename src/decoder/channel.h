// Channels: low-level file handles paired with a scrambler state.
//
// Every compressed file is stored scrambled: byte i is XORed with bits 20..27
// of a 32-bit state that starts at the file's seed and steps once per byte.
// Reading through a channel descrambles what arrives; writing scrambles what
// leaves. A state of 0 makes a channel plain. The keystream depends only on
// the seed and the byte's position, so reads and writes of any sizes agree.
//
// The table is indexed by handle number and holds CHANNEL_TABLE_SIZE states;
// a handle beyond it is refused (closed again at open).
#pragma once

#include <cstdint>

namespace csdkit {

inline constexpr int CHANNEL_TABLE_SIZE = 100;

// The scrambler state of each handle number; 0 = plain.
extern std::uint32_t channel_table[CHANNEL_TABLE_SIZE];

// One keystream step: an invertible map of 32-bit values that keeps 0 fixed.
inline std::uint32_t scramble_step(std::uint32_t s) {
  return ((s ^ (s >> 3)) << 12) | (s >> 20);
}

// XORs `length` bytes in place with the keystream from `state`; returns the
// state after the last byte (0 stays 0 and leaves the buffer alone).
std::uint32_t scramble(std::uint8_t* buffer, int length, std::uint32_t state);

int channel_open(const char* path, int flags, int permission, std::uint32_t seed);
int channel_read(int handle, void* buffer, int length);
// keep_scrambled == 0 hands the caller's bytes back unscrambled after the write.
int channel_write(int handle, std::uint8_t* buffer, int length, int keep_scrambled);
int channel_close(int handle);

}  // namespace csdkit
