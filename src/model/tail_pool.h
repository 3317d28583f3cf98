// The tail pool: where the phrase table's tail blocks come from.
//
// Blocks are 1..255 bytes and are released and taken again on almost every
// token, so the pool keeps one free list per power-of-two size (1, 2, 4 ...
// 256): taking and releasing are a few instructions each. New blocks are
// carved from chunks taken from an upstream memory resource (the decode
// arena in the installer). A block returns to the list of its own size only,
// so each list never holds more blocks than there are entries: the pool
// never needs more than entry_count * 511 bytes plus one partial chunk.
// Dropping the pool returns every chunk at once; blocks are never released
// one by one at the end of a stream.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <new>

namespace csdkit {

class TailPool {
 public:
  static constexpr int kClasses = 9;  // 1 .. 256 bytes
  static constexpr std::size_t kChunkSize = 64 * 1024;
  // The smallest block carved (it must hold a free-list link): readers may
  // take this many bytes from any block.
  static constexpr std::size_t kMinBlock = 8;

  explicit TailPool(std::pmr::memory_resource* upstream) : upstream_(upstream) {}
  ~TailPool() { release(); }
  TailPool(const TailPool&) = delete;
  TailPool& operator=(const TailPool&) = delete;

  // Size class of a block of n (1..256) bytes.
  static int size_class(unsigned n) { return std::bit_width(n - 1u); }
  static std::size_t class_size(int k) { return std::size_t{1} << k; }

  // A block of at least n bytes; throws std::bad_alloc when the upstream
  // resource has no room for another chunk.
  std::uint8_t* allocate(unsigned n) {
    int k = size_class(n);
    if (FreeBlock* b = free_[k]) {
      free_[k] = b->next;
      return reinterpret_cast<std::uint8_t*>(b);
    }
    return carve(class_size(k));
  }

  void deallocate(std::uint8_t* p, unsigned n) {
    if (!p) return;
    int k = size_class(n);
    // Blocks of 1..4 bytes are too small to hold a link; they are padded to
    // a link's size when carved (see carve), so the link fits.
    auto* b = reinterpret_cast<FreeBlock*>(p);
    b->next = free_[k];
    free_[k] = b;
  }

  // Returns every chunk to the upstream resource.
  void release();

 private:
  struct FreeBlock {
    FreeBlock* next;
  };
  struct Chunk {
    Chunk* next;
  };

  std::uint8_t* carve(std::size_t size);

  std::pmr::memory_resource* upstream_;
  FreeBlock* free_[kClasses] = {};
  Chunk* chunks_ = nullptr;
  std::uint8_t* cursor_ = nullptr;
  std::uint8_t* limit_ = nullptr;
};

}  // namespace csdkit
