// The scrambler's keystream. See scrambler.h.
#include "common/scrambler.h"

namespace csdkit {

std::uint32_t scramble(std::uint8_t* buffer, std::size_t length, std::uint32_t state) {
  if (state == 0) return 0;
  for (std::size_t i = 0; i < length; ++i) {
    buffer[i] ^= static_cast<std::uint8_t>(state >> 20);
    state = scramble_step(state);
  }
  return state;
}

}  // namespace csdkit
