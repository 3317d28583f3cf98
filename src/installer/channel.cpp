// Channel table and scrambler.
#include "installer/channel.h"

#include "platform/file_io.h"

namespace csdkit {

// States are kept per handle number, so a reused handle takes the seed given at its latest open.
std::uint32_t channel_table[CHANNEL_TABLE_SIZE];

// A handle that opens but falls outside the table is closed again and -1 returned. A seed of 0
// leaves the channel plain.
int channel_open(const char* path, int flags, int permission, std::uint32_t seed) {
  const platform::FileOps& ops = platform::file_ops();
  int h = ops.open(path, flags, permission);
  if (h == -1) return -1;
  if (h < 0 || h >= CHANNEL_TABLE_SIZE) {
    ops.close(h);
    return -1;
  }
  channel_table[h] = seed;
  return h;
}

int channel_read(int handle, void* buffer, int length) {
  if (handle < 0 || handle >= CHANNEL_TABLE_SIZE) return -1;
  long n =
      platform::file_ops().read(handle, buffer, length < 0 ? 0 : static_cast<unsigned>(length));
  if (n < 0) return -1;
  // scramble returns the advanced state, which is stored so that the next read continues the
  // keystream.
  channel_table[handle] = scramble(static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(n),
                                   channel_table[handle]);
  return static_cast<int>(n);
}

int channel_write(int handle, std::uint8_t* buffer, int length, int keep_scrambled) {
  if (handle < 0 || handle >= CHANNEL_TABLE_SIZE) return -1;
  const platform::FileOps& ops = platform::file_ops();
  std::size_t count = length < 0 ? 0 : static_cast<std::size_t>(length);
  std::uint32_t s = channel_table[handle];
  // A plain channel writes the caller's bytes untouched.
  if (s == 0) return static_cast<int>(ops.write(handle, buffer, count));
  channel_table[handle] = scramble(buffer, count, s);
  long n = ops.write(handle, buffer, count);
  // Scrambling again with the same starting state s gives the caller back its original bytes.
  if (keep_scrambled == 0) scramble(buffer, count, s);
  return static_cast<int>(n);
}

int channel_close(int handle) {
  return platform::file_ops().close(handle);
}

}  // namespace csdkit
