// The fixed-capacity arena: see arena.h for the design.
#include "platform/arena.h"

#include <cstdint>
#include <new>

namespace csdkit::platform {

namespace {

// Size classes up to 4 KiB stay in the pool; at most 128 blocks per chunk keeps
// the last chunk small, so little of a nearly full arena is lost to growth.
std::pmr::pool_options arena_pool_options() {
  std::pmr::pool_options options;
  options.max_blocks_per_chunk = 128;
  options.largest_required_pool_block = 4096;
  return options;
}

}  // namespace

std::unique_ptr<FixedArena> FixedArena::create(std::size_t capacity) noexcept {
  std::unique_ptr<std::byte[]> block(new (std::nothrow) std::byte[capacity]);
  if (!block) return nullptr;
  try {
    // The pool may take its bookkeeping from the block at once.
    return std::unique_ptr<FixedArena>(new FixedArena(std::move(block), capacity));
  } catch (...) {
    return nullptr;
  }
}

FixedArena::FixedArena(std::unique_ptr<std::byte[]> block, std::size_t capacity)
    : block_(std::move(block)),
      block_resource_(block_.get(), capacity),
      pool_(arena_pool_options(), &block_resource_) {}

// The pool hands its chunks back to the bump resource, which only forgets
// them; the block itself is then released by block_.
FixedArena::~FixedArena() = default;

void* FixedArena::BlockResource::do_allocate(std::size_t bytes, std::size_t alignment) {
  for (FreeBlock** link = &free_; *link != nullptr; link = &(*link)->next) {
    FreeBlock* f = *link;
    if (f->bytes == bytes && f->alignment == alignment) {
      *link = f->next;
      return f;
    }
  }
  const auto base = reinterpret_cast<std::uintptr_t>(block_);
  std::uintptr_t start = base + used_;
  start = (start + alignment - 1) & ~(static_cast<std::uintptr_t>(alignment) - 1);
  const std::size_t offset = start - base;
  if (offset > size_ || bytes > size_ - offset) throw std::bad_alloc();
  used_ = offset + bytes;
  return block_ + offset;
}

void FixedArena::BlockResource::do_deallocate(void* p, std::size_t bytes, std::size_t alignment) {
  // A block too small or too loosely placed to hold the list node is left
  // unused until the arena dies.
  if (bytes < sizeof(FreeBlock) || reinterpret_cast<std::uintptr_t>(p) % alignof(FreeBlock) != 0)
    return;
  free_ = ::new (p) FreeBlock{free_, bytes, alignment};
}

}  // namespace csdkit::platform
