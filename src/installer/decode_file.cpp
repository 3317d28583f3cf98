// decode_file: the arena around one decode. See decode_file.h.
#include "installer/decode_file.h"

#include <memory>
#include <memory_resource>
#include <new>

#include "platform/arena.h"

namespace csdkit::installer {

namespace {

// Makes `resource` the default for its lifetime, then restores the old one.
class DefaultResourceScope {
 public:
  explicit DefaultResourceScope(std::pmr::memory_resource* resource)
      : previous_(std::pmr::set_default_resource(resource)) {}
  ~DefaultResourceScope() { std::pmr::set_default_resource(previous_); }
  DefaultResourceScope(const DefaultResourceScope&) = delete;
  DefaultResourceScope& operator=(const DefaultResourceScope&) = delete;

 private:
  std::pmr::memory_resource* previous_;
};

}  // namespace

DecodeOutcome decode_file(Decoder& decoder, int source, const WriteCallback& write,
                          std::uint32_t seed, std::size_t arena_size, std::size_t* arena_used) {
  if (arena_used != nullptr) *arena_used = 0;
  std::unique_ptr<platform::FixedArena> arena = platform::FixedArena::create(arena_size);
  if (!arena) return {DECODE_BAD_STREAM, Error::out_of_memory, "no memory for the decode arena", 0};
  DecodeOutcome outcome;
  {
    DefaultResourceScope scope(arena->resource());
    decoder.set_memory_resource(arena->resource());
    try {
      outcome = decode_stream(decoder, source, write, seed);
    } catch (const std::bad_alloc&) {
      outcome = {DECODE_BAD_STREAM, Error::out_of_memory, "out of memory", 0};
    }
    decoder.set_memory_resource(nullptr);
  }
  if (arena_used != nullptr) *arena_used = arena->used();
  return outcome;
}

}  // namespace csdkit::installer
