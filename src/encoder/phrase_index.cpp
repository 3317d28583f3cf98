// Phrase index.
#include "encoder/phrase_index.h"

#include <algorithm>
#include <cstring>

namespace csdkit {

namespace {
inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
}  // namespace

PhraseIndex::PhraseIndex()
    : head_((1u << kLongBits) + (1u << kShortBits), -1),
      chain_(MAX_PHRASE_REGION_SIZE, -1),
      next_(MAX_PHRASE_REGION_SIZE, -1),
      prev_(MAX_PHRASE_REGION_SIZE, -1),
      prefix_(MAX_PHRASE_REGION_SIZE, 0),
      length_(MAX_PHRASE_REGION_SIZE, 0),
      pair_of_(1u << 16, -1),
      pair_key_(PAIR_REGION_SIZE, -1) {}

void PhraseIndex::clear() {
  std::fill(head_.begin(), head_.end(), -1);
  std::fill(chain_.begin(), chain_.end(), -1);
  std::fill(pair_of_.begin(), pair_of_.end(), -1);
  std::fill(pair_key_.begin(), pair_key_.end(), -1);
}

void PhraseIndex::unlink(int e) {
  int c = chain_[e];
  if (c < 0) return;
  int n = next_[e];
  int p = prev_[e];
  if (p >= 0)
    next_[p] = static_cast<std::int16_t>(n);
  else
    head_[c] = static_cast<std::int16_t>(n);
  if (n >= 0) prev_[n] = static_cast<std::int16_t>(p);
  chain_[e] = -1;
}

void PhraseIndex::unlink_pair(const PhraseTable& t, int e) {
  const int P = t.phrase_region_size;
  int key = pair_key_[e - P];
  if (key < 0) return;
  pair_key_[e - P] = -1;
  if (pair_of_[key] != e) return;
  // Another pair entry may hold the same two bytes.
  pair_of_[key] = -1;
  for (int q = 0; q < PAIR_REGION_SIZE; ++q)
    if (pair_key_[q] == key) {
      pair_of_[key] = static_cast<std::int16_t>(P + q);
      break;
    }
}

void PhraseIndex::on_store(const PhraseTable& t, int e) {
  const PhraseEntry& entry = t.entries[e];
  const int P = t.phrase_region_size;
  if (e >= P) {
    unlink_pair(t, e);
    int key = entry.first_byte << 8 | entry.tail[0];
    pair_key_[e - P] = key;
    int old = pair_of_[key];
    // Keep the better-ranked of two pair entries with the same bytes.
    if (old < 0 || t.entry_to_rank[e] < t.entry_to_rank[old])
      pair_of_[key] = static_cast<std::int16_t>(e);
    return;
  }
  unlink(e);
  const int length = entry.tail_length + 1;
  if (length < 3) return;
  std::uint8_t prefix[4] = {entry.first_byte, entry.tail[0], entry.tail[1],
                            length > 3 ? entry.tail[2] : std::uint8_t{0}};
  std::uint32_t c = length > 3 ? long_key(prefix) : short_key(prefix);
  chain_[e] = static_cast<std::int32_t>(c);
  prefix_[e] = load32(prefix);
  length_[e] = static_cast<std::uint8_t>(length);
  prev_[e] = -1;
  next_[e] = head_[c];
  if (head_[c] >= 0) prev_[head_[c]] = static_cast<std::int16_t>(e);
  head_[c] = static_cast<std::int16_t>(e);
}

bool PhraseIndex::holds(const PhraseTable& t, int e, const std::uint8_t* p, int length) {
  const PhraseEntry& entry = t.entries[e];
  return entry.tail_length + 1 == length && entry.first_byte == p[0] &&
         std::memcmp(entry.tail, p + 1, static_cast<std::size_t>(length - 1)) == 0;
}

int PhraseIndex::find(const PhraseTable& t, const std::uint8_t* p, int avail, int limit,
                      PhraseCandidate* out, int out_capacity) const {
  int count = 0;
  if (avail < 3) return 0;
  const std::uint32_t head4 = avail >= 4 ? load32(p) : 0;
  const std::uint8_t three[4] = {p[0], p[1], p[2], 0};
  const std::uint32_t head3 = load32(three);
  auto walk = [&](std::uint32_t c, std::uint32_t head) {
    int budget = limit;
    for (int e = head_[c]; e >= 0 && budget > 0 && count < out_capacity; e = next_[e], --budget) {
      const int length = length_[e];
      if (prefix_[e] != head || length > avail) continue;
      if (length <= 4 || std::memcmp(t.entries[e].tail + 3, p + 4,
                                     static_cast<std::size_t>(length - 4)) == 0)
        out[count++] = {static_cast<std::int16_t>(e), static_cast<std::uint8_t>(length)};
    }
  };
  if (avail >= 4) walk(long_key(p), head4);
  walk(short_key(p), head3);
  return count;
}

}  // namespace csdkit
