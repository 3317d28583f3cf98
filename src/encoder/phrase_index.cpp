// Phrase index.
#include "encoder/phrase_index.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "encoder/bytes.h"

namespace csdkit {

namespace {

constexpr int kKey[PhraseIndex::kBands] = {3, 4, 8, 16, 32, 64};

// The bands whose key fits in `avail` bytes, a bit each.
inline unsigned bands_within(int avail) {
  return avail >= 64   ? 0x3F
         : avail >= 32 ? 0x1F
         : avail >= 16 ? 0xF
         : avail >= 8  ? 7
         : avail >= 4  ? 3
                       : 1;
}

inline int band_of(int length) {
  return length < 4 ? 0 : length < 8 ? 1 : length < 16 ? 2 : length < 32 ? 3 : length < 64 ? 4 : 5;
}

// Hashes of the first KEY[b] bytes of p for every band whose key fits in
// avail bytes; returns how many bands that is. Bytes are folded in
// little-endian order whatever the machine, eight at a time.
int key_hashes(const std::uint8_t* p, int avail, std::uint32_t out[PhraseIndex::kBands]) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  int bands = 0;
  if (avail < 3) return 0;
  out[bands++] = bytes::finish64((bytes::little(p, 3) + 3) * kMul);
  if (avail < 4) return bands;
  out[bands++] = bytes::finish64((bytes::little(p, 4) + 4) * kMul);
  std::uint64_t h = 0;
  int have = 0;
  for (int b = 2; b < PhraseIndex::kBands && kKey[b] <= avail; ++b) {
    for (; have < kKey[b]; have += 8)
      h = (h ^ bytes::little64(p + have)) * kMul + 0x632BE59BD9B4E019ull;
    out[bands++] = bytes::finish64(h + static_cast<std::uint64_t>(kKey[b]));
  }
  return bands;
}

}  // namespace

PhraseIndex::PhraseIndex()
    : head_(static_cast<std::size_t>(kBands) << kChainBits, Head{-1, 0}),
      node_(MAX_PHRASE_REGION_SIZE, Node{0, 0, -1, 0}),
      link_(MAX_PHRASE_REGION_SIZE, Link{-1, -1, 0}),
      prefix_count_(std::size_t{8} << kPrefixBits, 0),
      band_mask_(std::size_t{1} << kPrefixBits, 0),
      pair_of_(1u << 16, -1),
      pair_bits_(1u << 10, 0),
      pair_key_(PAIR_REGION_SIZE, -1),
      pair_count_(1u << 16, 0),
      stamp_(MAX_ENTRY_COUNT, 0) {}

// Undoes only what the entries indexed now have set: a clear comes at
// every stored block, when the index is mostly empty.
void PhraseIndex::clear() {
  for (Link& l : link_) {
    if (l.chain < 0) continue;
    head_[static_cast<std::size_t>(l.chain)] = {-1, 0};
    prefix_count_[static_cast<std::size_t>(l.prefix) << 3 |
                  static_cast<std::size_t>(l.chain >> kChainBits)] = 0;
    band_mask_[l.prefix] = 0;
    l.chain = -1;
  }
  for (std::int32_t& key : pair_key_) {
    if (key < 0) continue;
    pair_of_[static_cast<std::size_t>(key)] = -1;
    pair_bits_[static_cast<std::size_t>(key >> 6)] = 0;
    pair_count_[static_cast<std::size_t>(key)] = 0;
    key = -1;
  }
  cleared_at_ = ++clock_;
}

void PhraseIndex::unlink(int e) {
  Link& link = link_[static_cast<std::size_t>(e)];
  const int c = link.chain;
  if (c < 0) return;
  const std::int16_t next = node_[static_cast<std::size_t>(e)].next;
  Head& head = head_[static_cast<std::size_t>(c)];
  if (link.prev >= 0)
    node_[static_cast<std::size_t>(link.prev)].next = next;
  else
    head.entry = next;
  if (next >= 0) link_[static_cast<std::size_t>(next)].prev = link.prev;
  link.chain = -1;
  // The chain keeps the entry's key bit while another of the first
  // kKeyRescan entries left has it; past them the bit stays unchecked (a
  // lookup then walks a chain that may hold no entry with its key). Walking
  // a whole chain at every unlink took a third of level 1's time on
  // line-numbered text, where thousands of entries begin alike.
  const std::uint16_t bit = key_bit(node_[static_cast<std::size_t>(e)].key_hash);
  int k = head.entry;
  for (int left = kKeyRescan; k >= 0 && left > 0; --left) {
    if (key_bit(node_[static_cast<std::size_t>(k)].key_hash) & bit) break;
    k = node_[static_cast<std::size_t>(k)].next;
  }
  if (head.entry < 0)
    head.keys = 0;
  else if (k < 0)
    head.keys &= static_cast<std::uint16_t>(~bit);
  const int b = c >> kChainBits;
  if (--prefix_count_[static_cast<std::size_t>(link.prefix) << 3 | static_cast<std::size_t>(b)] ==
      0)
    band_mask_[link.prefix] &= static_cast<std::uint8_t>(~(1u << b));
}

void PhraseIndex::unlink_pair(const PhraseTable& t, int e) {
  const int P = t.phrase_region_size;
  int key = pair_key_[e - P];
  if (key < 0) return;
  pair_key_[e - P] = -1;
  --pair_count_[static_cast<std::size_t>(key)];
  if (pair_of_[key] != e) return;
  // Another pair entry may hold the same two bytes.
  pair_of_[key] = -1;
  pair_bits_[static_cast<std::size_t>(key >> 6)] &= ~(std::uint64_t{1} << (key & 63));
  if (pair_count_[static_cast<std::size_t>(key)] == 0) return;
  for (int q = 0; q < PAIR_REGION_SIZE; ++q)
    if (pair_key_[q] == key) {
      pair_of_[key] = static_cast<std::int16_t>(P + q);
      pair_bits_[static_cast<std::size_t>(key >> 6)] |= std::uint64_t{1} << (key & 63);
      break;
    }
}

void PhraseIndex::on_store(const PhraseTable& t, int e) {
  const PhraseEntry& entry = t.entries[e];
  const int P = t.phrase_region_size;
  stamp_[static_cast<std::size_t>(e)] = ++clock_;
  if (e >= P) {
    unlink_pair(t, e);
    int key = entry.first_byte << 8 | entry.tail[0];
    pair_key_[e - P] = key;
    ++pair_count_[static_cast<std::size_t>(key)];
    int old = pair_of_[key];
    // Keep the better-ranked of two pair entries with the same bytes.
    if (old < 0 || t.entry_to_rank[e] < t.entry_to_rank[old])
      pair_of_[key] = static_cast<std::int16_t>(e);
    pair_bits_[static_cast<std::size_t>(key >> 6)] |= std::uint64_t{1} << (key & 63);
    return;
  }
  unlink(e);
  const int length = entry.tail_length + 1;
  if (length < 3) return;
  const int b = band_of(length);
  std::uint8_t content[72] = {};
  content[0] = entry.first_byte;
  std::memcpy(content + 1, entry.tail, static_cast<std::size_t>(std::min(length, kKey[b] + 8) - 1));
  std::uint32_t hashes[kBands];
  key_hashes(content, kKey[b], hashes);
  const std::uint32_t h = hashes[b];
  const std::int32_t c = (b << kChainBits) + static_cast<std::int32_t>(h >> (32 - kChainBits));
  Node& node = node_[static_cast<std::size_t>(e)];
  Link& link = link_[static_cast<std::size_t>(e)];
  link.chain = c;
  node.key_hash = h;
  node.after = bytes::little64(content + kKey[b]);
  node.length = static_cast<std::uint8_t>(length);
  link.prefix = static_cast<std::uint16_t>(prefix_hash(content));
  link.prev = -1;
  Head& head = head_[static_cast<std::size_t>(c)];
  node.next = head.entry;
  if (node.next >= 0)
    link_[static_cast<std::size_t>(node.next)].prev = static_cast<std::int16_t>(e);
  head.entry = static_cast<std::int16_t>(e);
  head.keys |= key_bit(h);
  ++prefix_count_[static_cast<std::size_t>(link.prefix) << 3 | static_cast<std::size_t>(b)];
  band_mask_[link.prefix] |= static_cast<std::uint8_t>(1u << b);
}

bool PhraseIndex::holds(const PhraseTable& t, int e, const std::uint8_t* p, int length) {
  const PhraseEntry& entry = t.entries[e];
  return entry.tail_length + 1 == length && entry.first_byte == p[0] &&
         std::memcmp(entry.tail, p + 1, static_cast<std::size_t>(length - 1)) == 0;
}

int PhraseIndex::find(const PhraseTable& t, const std::uint8_t* p, int avail, int limit,
                      PhraseCandidate* out, int out_capacity) const {
  if (avail < 3) return 0;
  const unsigned bands = band_mask_[prefix_hash(p)] & bands_within(avail);
  if (!bands) return 0;
  const int top = std::bit_width(bands) - 1;
  std::uint32_t hashes[kBands];
  key_hashes(p, kKey[top], hashes);
  int count = 0;
  for (unsigned left = bands; left; left &= left - 1) {
    const int b = std::countr_zero(left);
    const std::uint32_t h = hashes[b];
    const Head head = head_[(static_cast<std::size_t>(b) << kChainBits) + (h >> (32 - kChainBits))];
    if (!(head.keys & key_bit(h))) continue;  // no entry of the chain has this key
    int budget = limit;
    for (int e = head.entry; e >= 0 && budget > 0 && count < out_capacity; --budget) {
      const Node& node = node_[static_cast<std::size_t>(e)];
      const int length = node.length;
      const int here = e;
      e = node.next;
      if (node.key_hash != h || length > avail) continue;
      // The key's bytes are taken as equal (a 32-bit hash); the rest is
      // compared, first the bytes kept in the node. holds() checks every
      // byte before the token is written.
      const int key = kKey[b];
      const int rest = length - key;
      if (rest > 0 && avail >= key + 8) {
        const std::uint64_t mask =
            rest >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * rest)) - 1;
        if ((bytes::little64(p + key) ^ node.after) & mask) continue;
      }
      if (rest <= 0 || (avail >= key + 8 && rest <= 8) ||
          bytes::same(t.entries[here].tail + key - 1, p + key, rest)) {
        out[count++] = {static_cast<std::int16_t>(here), static_cast<std::uint8_t>(length)};
        // Three-byte entries of one chain hold the same bytes: the newest
        // one will do.
        if (b == 0) break;
      }
    }
  }
  return count;
}

}  // namespace csdkit
