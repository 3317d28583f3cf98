// Channels: low-level file handles paired with a scrambler state.
//
// Every compressed file is stored scrambled (common/scrambler.h). Reading
// through a channel descrambles what arrives; writing scrambles what leaves.
// A state of 0 makes a channel plain. The keystream depends only on the seed
// and the byte's position, so reads and writes of any sizes agree. Calls go
// through the platform's file table, so tests can make them fail.
//
// The table is indexed by handle number and holds CHANNEL_TABLE_SIZE states;
// a handle beyond it is refused (closed again at open).
#pragma once

#include <cstdint>

#include "common/scrambler.h"

namespace csdkit {

inline constexpr int CHANNEL_TABLE_SIZE = 100;

// The scrambler state of each handle number; 0 = plain.
extern std::uint32_t channel_table[CHANNEL_TABLE_SIZE];

int channel_open(const char* path, int flags, int permission, std::uint32_t seed);
int channel_read(int handle, void* buffer, int length);
// keep_scrambled == 0 hands the caller's bytes back unscrambled after the write.
int channel_write(int handle, std::uint8_t* buffer, int length, int keep_scrambled);
int channel_close(int handle);

}  // namespace csdkit
