// A fixed-capacity memory arena: one block taken from the general allocator,
// with a pooling heap laid over it and nothing behind it.
//
// The decoder's allocations are routed here for one file at a time, so that
// everything it allocated is released in one stroke when the arena is
// destroyed, with no release call per allocation.
//
// Design: a std::pmr::unsynchronized_pool_resource (which keeps released
// blocks in size classes and hands them out again) sits on a bump resource
// over the block. The pool's own bookkeeping is allocated from the bump
// resource too, so the block is all the arena can ever give: when the bump
// resource is exhausted the allocation throws std::bad_alloc and the block is
// never grown. Blocks too large for the pool's size classes go straight to
// the bump resource, which keeps released ones on an intrusive free list and
// reuses them for a later request of the same size and alignment.
#pragma once

#include <cstddef>
#include <memory>
#include <memory_resource>

namespace csdkit::platform {

class FixedArena {
 public:
  // Takes a block of `capacity` bytes from the general allocator. Null when
  // the block cannot be had, or the heap cannot be laid over it.
  static std::unique_ptr<FixedArena> create(std::size_t capacity) noexcept;

  FixedArena(const FixedArena&) = delete;
  FixedArena& operator=(const FixedArena&) = delete;
  ~FixedArena();

  // The heap to allocate from; throws std::bad_alloc when the block is full.
  std::pmr::memory_resource* resource() noexcept { return &pool_; }

  std::size_t capacity() const noexcept { return block_resource_.capacity(); }
  // Bytes of the block handed out so far, bookkeeping included: the most the
  // arena has ever needed, since released memory is reused, not returned.
  std::size_t used() const noexcept { return block_resource_.used(); }

 private:
  // Bump allocation over the block, with exact-fit reuse of released blocks.
  class BlockResource final : public std::pmr::memory_resource {
   public:
    BlockResource(std::byte* block, std::size_t size) noexcept : block_(block), size_(size) {}
    std::size_t capacity() const noexcept { return size_; }
    std::size_t used() const noexcept { return used_; }

   private:
    struct FreeBlock {
      FreeBlock* next;
      std::size_t bytes;
      std::size_t alignment;
    };
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
      return this == &other;
    }

    std::byte* block_;
    std::size_t size_;
    std::size_t used_ = 0;
    FreeBlock* free_ = nullptr;
  };

  FixedArena(std::unique_ptr<std::byte[]> block, std::size_t capacity);

  std::unique_ptr<std::byte[]> block_;
  BlockResource block_resource_;
  std::pmr::unsynchronized_pool_resource pool_;
};

}  // namespace csdkit::platform
