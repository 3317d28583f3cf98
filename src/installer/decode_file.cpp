// decode_file: the arena around one decode. See decode_file.h.
#include "installer/decode_file.h"

#include <memory>
#include <new>

#include "platform/arena.h"

namespace csdkit::installer {

namespace {

// Runs `decode` with a fresh arena as the decoder's memory resource.
template <typename Decode>
DecodeOutcome in_arena(Decoder& decoder, std::size_t arena_size, std::size_t* arena_used,
                       const Decode& decode) {
  // This is zeroed first so that an early return still reports a defined value.
  if (arena_used != nullptr) *arena_used = 0;
  std::unique_ptr<platform::FixedArena> arena = platform::FixedArena::create(arena_size);
  // When the arena cannot be made, the decode never runs.
  if (!arena) return {DECODE_BAD_STREAM, Error::out_of_memory, NO_ARENA, 0};
  DecodeOutcome outcome;
  // All of the decoder's allocations come from the arena while the decode runs.
  decoder.set_memory_resource(arena->resource());
  try {
    outcome = decode();
  } catch (const std::bad_alloc&) {
    outcome = {DECODE_BAD_STREAM, Error::out_of_memory, "out of memory", 0};
  }
  // The resource is detached before the arena is destroyed on return, so the decoder is not left
  // pointing at freed memory.
  decoder.set_memory_resource(nullptr);
  if (arena_used != nullptr) *arena_used = arena->used();
  return outcome;
}

}  // namespace

DecodeOutcome decode_file(Decoder& decoder, int source, const WriteCallback& write,
                          std::uint32_t seed, std::size_t arena_size, std::size_t* arena_used) {
  return in_arena(decoder, arena_size, arena_used,
                  [&] { return decode_stream(decoder, source, write, seed); });
}

DecodeOutcome decode_file(Decoder& decoder, const ReadCallback& read, const WriteCallback& write,
                          std::uint32_t seed, std::size_t arena_size, std::size_t* arena_used) {
  // The callback form turns the decoder's Error into an outcome; Error::ok gives the default
  // outcome.
  return in_arena(decoder, arena_size, arena_used, [&] {
    const Error error = decoder.decode(read, write, seed);
    if (error == Error::ok) return DecodeOutcome{};
    return DecodeOutcome{decode_result_for(error), error, decoder.error_detail(), 0};
  });
}

}  // namespace csdkit::installer
