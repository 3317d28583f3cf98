// decode_file: the arena, the default resource swap and the atomic replace
// around one decode_stream call. See decode_file.h.
#include "installer/decode_file.h"

#include <memory_resource>
#include <new>

#include "installer/decode_stream.h"
#include "platform/arena.h"
#include "platform/replace_file.h"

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

int decode_into_place(Decoder& decoder, const char* source, const char* destination,
                      std::uint32_t seed, std::size_t arena_size, std::size_t* arena_used,
                      const ManifestFile* expected) {
  if (arena_used != nullptr) *arena_used = 0;
  std::unique_ptr<platform::FixedArena> arena = platform::FixedArena::create(arena_size);
  if (!arena) return DECODE_BAD_STREAM;

  platform::FileReplacement replacement;
  if (replacement.begin(destination) != 0 || replacement.close_temporary() != 0)
    return DECODE_DESTINATION_CREATE_FAILED;

  int result;
  {
    DefaultResourceScope scope(arena->resource());
    decoder.set_memory_resource(arena->resource());
    try {
      result = decode_stream(decoder, source, replacement.temporary().c_str(), seed).result;
    } catch (const std::bad_alloc&) {
      result = DECODE_BAD_STREAM;
    }
    decoder.set_memory_resource(nullptr);
  }
  if (arena_used != nullptr) *arena_used = arena->used();
  arena.reset();

  if (result == DECODE_OK && expected != nullptr) {
    Digest digest{};
    std::uint64_t size = 0;
    if (!digest_file(replacement.temporary().c_str(), digest, size))
      result = DECODE_READ_FAILED;
    else if (digest != expected->digest || size != expected->size)
      result = DECODE_BAD_STREAM;
  }
  if (result != DECODE_OK) {
    replacement.discard();
    return result;
  }
  return replacement.commit() == 0 ? DECODE_OK : DECODE_WRITE_FAILED;
}

}  // namespace

int decode_file_verified(Decoder& decoder, const char* source, const char* destination,
                         std::uint32_t seed, const ManifestFile& expected) {
  return decode_into_place(decoder, source, destination, seed, DECODE_ARENA_SIZE, nullptr,
                           &expected);
}

int decode_file(Decoder& decoder, const char* source, const char* destination, std::uint32_t seed) {
  return decode_file_in_arena(decoder, source, destination, seed, DECODE_ARENA_SIZE, nullptr);
}

int decode_file_in_arena(Decoder& decoder, const char* source, const char* destination,
                         std::uint32_t seed, std::size_t arena_size, std::size_t* arena_used) {
  return decode_into_place(decoder, source, destination, seed, arena_size, arena_used, nullptr);
}

}  // namespace csdkit::installer
