// Tail pool chunks.
#include "model/tail_pool.h"

namespace csdkit {

std::uint8_t* TailPool::carve(std::size_t size) {
  static_assert(sizeof(FreeBlock) <= kMinBlock);
  // A released block must hold a free-list link, so classes of 1..4 bytes are still carved at
  // kMinBlock bytes.
  if (size < kMinBlock) size = kMinBlock;
  // When the current chunk lacks room, a new chunk goes to the head of chunks_ and carving resumes
  // just past its header.
  if (static_cast<std::size_t>(limit_ - cursor_) < size) {
    void* raw = upstream_->allocate(kChunkSize, alignof(Chunk));
    auto* chunk = static_cast<Chunk*>(raw);
    chunk->next = chunks_;
    chunks_ = chunk;
    cursor_ = static_cast<std::uint8_t*>(raw) + sizeof(Chunk);
    limit_ = static_cast<std::uint8_t*>(raw) + kChunkSize;
  }
  std::uint8_t* p = cursor_;
  cursor_ += size;
  return p;
}

void TailPool::release() {
  while (chunks_) {
    Chunk* next = chunks_->next;
    upstream_->deallocate(chunks_, kChunkSize, alignof(Chunk));
    chunks_ = next;
  }
  // Every free block lay inside a returned chunk, so the lists are emptied as well; with cursor_
  // equal to limit_, the next allocate carves from a new chunk.
  for (auto& f : free_) f = nullptr;
  cursor_ = limit_ = nullptr;
}

}  // namespace csdkit
