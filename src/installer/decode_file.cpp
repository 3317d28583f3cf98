// decode_file: the arena (the decoder's memory resource for the call) and
// the replacement around one decode on descriptors. See decode_file.h.
#include "installer/decode_file.h"

#include <sys/stat.h>

#include <new>

#include "installer/decode_stream.h"
#include "platform/arena.h"
#include "platform/file_io.h"
#include "platform/file_layer.h"

namespace csdkit::installer {

namespace {

// Where the two files are, or why each could not be found.
struct Places {
  int from_error = 0;
  platform::Place from;
  int to_error = 0;
  platform::Place to;
};

int decode_places(Decoder& decoder, const Places& places, std::uint32_t seed,
                  std::size_t arena_size, std::size_t* arena_used,
                  const ManifestFile* expected = nullptr) {
  if (arena_used != nullptr) *arena_used = 0;
  std::unique_ptr<platform::FixedArena> arena = platform::FixedArena::create(arena_size);
  if (!arena) return DECODE_BAD_STREAM;

  platform::Fd in;
  struct stat st {};
  if (places.from_error != 0 ||
      platform::open_source_at(places.from.folder.get(), places.from.name, in, st) != 0)
    return DECODE_SOURCE_OPEN_FAILED;
  platform::Replacement replacement;
  if (places.to_error != 0 || replacement.begin(places.to) != 0)
    return DECODE_DESTINATION_CREATE_FAILED;

  // Reads and writes go through the file table, so tests can make them fail.
  const platform::FileOps& ops = platform::file_ops();
  ReadCallback read = [&ops, fd = in.get()](std::uint8_t* buffer, std::size_t size) -> long {
    return ops.read(fd, buffer, size);
  };
  // With a manifest, the bytes are hashed as they are written.
  Sha256 sha;
  std::uint64_t written = 0;
  WriteCallback write = [&](const std::uint8_t* data, std::size_t size) {
    if (expected != nullptr) {
      sha.update(data, size);
      written += size;
    }
    return replacement.write(data, size) == 0;
  };
  Error error;
  decoder.set_memory_resource(arena->resource());
  try {
    error = decoder.decode(read, write, seed);
  } catch (const std::bad_alloc&) {
    error = Error::out_of_memory;
  }
  decoder.set_memory_resource(nullptr);
  if (arena_used != nullptr) *arena_used = arena->used();
  arena.reset();
  if (error != Error::ok) return decode_result_for(error);
  if (expected != nullptr && (sha.finish() != expected->digest || written != expected->size))
    return DECODE_BAD_STREAM;

  // The stamps as the source shows them now that it has been read; failing
  // to close or stamp is 15, failing to put the file in place 13.
  if (::fstat(in.get(), &st) != 0 || in.close() != 0) return DECODE_BAD_STREAM;
  if (replacement.stamp(st.st_atim, st.st_mtim) != 0) return DECODE_BAD_STREAM;
  return replacement.commit() == 0 ? DECODE_OK : DECODE_WRITE_FAILED;
}

}  // namespace

int decode_file(Decoder& decoder, const char* source, const char* destination, std::uint32_t seed) {
  return decode_file_in_arena(decoder, source, destination, seed, DECODE_ARENA_SIZE, nullptr);
}

int decode_file_in_arena(Decoder& decoder, const char* source, const char* destination,
                         std::uint32_t seed, std::size_t arena_size, std::size_t* arena_used) {
  Places places;
  places.from_error = platform::place_of(platform::native_path(source), false, places.from);
  places.to_error = platform::place_of(platform::native_path(destination), false, places.to);
  return decode_places(decoder, places, seed, arena_size, arena_used);
}

int decode_entry(Decoder& decoder, int csd_root, const std::string& origin, int image_root,
                 const std::string& target, std::uint32_t seed, const ManifestFile* expected) {
  Places places;
  places.from_error = platform::place_beneath(csd_root, origin, places.from);
  places.to_error = platform::place_beneath(image_root, target, places.to);
  return decode_places(decoder, places, seed, DECODE_ARENA_SIZE, nullptr, expected);
}

}  // namespace csdkit::installer
