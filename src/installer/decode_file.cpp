// decode_file: the arena around one decode. See decode_file.h.
#include "installer/decode_file.h"

#include <memory>
#include <new>

#include "platform/arena.h"

namespace csdkit::installer {

DecodeOutcome decode_file(Decoder& decoder, int source, const WriteCallback& write,
                          std::uint32_t seed, std::size_t arena_size, std::size_t* arena_used) {
  if (arena_used != nullptr) *arena_used = 0;
  std::unique_ptr<platform::FixedArena> arena = platform::FixedArena::create(arena_size);
  if (!arena) return {DECODE_BAD_STREAM, Error::out_of_memory, "no memory for the decode arena", 0};
  DecodeOutcome outcome;
  decoder.set_memory_resource(arena->resource());
  try {
    outcome = decode_stream(decoder, source, write, seed);
  } catch (const std::bad_alloc&) {
    outcome = {DECODE_BAD_STREAM, Error::out_of_memory, "out of memory", 0};
  }
  decoder.set_memory_resource(nullptr);
  if (arena_used != nullptr) *arena_used = arena->used();
  return outcome;
}

}  // namespace csdkit::installer
