// The phrase index: from content to phrase-table entry.
//
// A phrase token repeats a whole entry, so the encoder needs, at each
// position, every entry whose content the upcoming bytes begin with. The
// entries are sorted into length bands (3, 4-7, 8-15, 16-31, 32-63, 64-255
// bytes); inside band b an entry hangs in a chain keyed by a hash of its
// first KEY[b] bytes, the band's shortest length. A lookup hashes the
// upcoming bytes once per band and walks each band's one chain: nearly every
// entry met there shares the whole key with the upcoming bytes, so the walk
// spends its budget on real candidates, and only the bytes past the key
// are compared. A count per band and three-byte prefix (hashed), and a bit
// per band that holds any, let a lookup pass over the bands that hold
// nothing starting like the upcoming bytes without hashing more of them. A
// chain step reads a node of 16 bytes; what only linking needs is kept apart.
// Pair entries (exactly two bytes) are found directly by their two bytes.
//
// The index follows the table: every store the models make (the entry that
// each TokenEmitter call reports) is passed to on_store, which unlinks the
// entry's old content and links its new one; a reset of the models clears
// it. Entries that hold only the one-byte string of a reset are not indexed.
#pragma once

#include <cstdint>
#include <vector>

#include "encoder/bytes.h"
#include "model/phrase_table.h"

namespace csdkit {

struct PhraseCandidate {
  std::int16_t entry;
  std::uint8_t length;  // 3..255
};

class PhraseIndex {
 public:
  static constexpr int kBands = 6;

  PhraseIndex();

  void clear();
  // Entry e of t has just been written.
  void on_store(const PhraseTable& t, int e);

  // Phrase-region entries whose whole content equals p[0..length), with
  // length <= avail; at most `limit` entries of each band's chain are
  // examined. Of several three-byte entries (all alike) only the newest
  // comes back.
  int find(const PhraseTable& t, const std::uint8_t* p, int avail, int limit, PhraseCandidate* out,
           int out_capacity) const;

  // A stored pair entry holding the bytes a, b, or -1.
  int pair(std::uint8_t a, std::uint8_t b) const {
    const unsigned key = static_cast<unsigned>(a << 8 | b);
    return pair_bits_[key >> 6] >> (key & 63) & 1 ? pair_of_[key] : -1;
  }

  // Stores seen so far (a clock for results kept by callers): a result of
  // find() made at time `when` still holds for entry e when
  // unchanged_since(e, when), and while no clear() came after it.
  std::uint32_t clock() const { return clock_; }
  bool unchanged_since(int e, std::uint32_t when) const {
    return when >= cleared_at_ && stamp_[static_cast<std::size_t>(e)] <= when;
  }

  // True when entry e still holds exactly p[0..length).
  static bool holds(const PhraseTable& t, int e, const std::uint8_t* p, int length);

 private:
  static constexpr int kChainBits = 13;
  static constexpr int kPrefixBits = 12;
  static constexpr int kKeyRescan = 16;
  static std::uint32_t prefix_hash(const std::uint8_t* p) { return bytes::hash3(p, kPrefixBits); }
  void unlink(int e);
  void unlink_pair(const PhraseTable& t, int e);

  // Chain heads, band after band: the newest entry, and a bit per key
  // hash of the chain's entries (key_bit), so that a lookup passes over a
  // chain that holds no entry with its key without reading a node. The
  // bits may say too much, never too little: an unlink looks for the bit's
  // other holders among the first kKeyRescan entries only.
  struct Head {
    std::int16_t entry;
    std::uint16_t keys;
  };
  static std::uint16_t key_bit(std::uint32_t key_hash) {
    return static_cast<std::uint16_t>(1u << (key_hash & 15));
  }
  std::vector<Head> head_;
  // Per phrase-region entry, what a chain step reads, in 16 bytes (four to
  // a cache line): up to eight bytes after the key (little-endian, zero
  // beyond the entry), the full hash of its key, the next entry of its
  // chain, and its length. Most candidates are told apart by these alone,
  // without reading the entry's tail.
  struct Node {
    std::uint64_t after;
    std::uint32_t key_hash;
    std::int16_t next;
    std::uint8_t length;
  };
  std::vector<Node> node_;
  // And what only linking and unlinking read: its chain (-1 when not
  // indexed), the previous entry of the chain and its prefix hash.
  struct Link {
    std::int32_t chain;
    std::int16_t prev;
    std::uint16_t prefix;
  };
  std::vector<Link> link_;
  // Entries per band and prefix hash: [prefix << 3 | band]; and per prefix
  // hash a bit for each band that holds any (a lookup reads one byte to
  // know which chains to walk).
  std::vector<std::uint16_t> prefix_count_;
  std::vector<std::uint8_t> band_mask_;
  // Pair region: entry by content, and content (a << 8 | b) by pair slot;
  // a bit per content, set while it has an entry (a small table that
  // answers most lookups).
  std::vector<std::int16_t> pair_of_;
  std::vector<std::uint64_t> pair_bits_;
  std::vector<std::int32_t> pair_key_;
  // Pair slots per content: another holder is looked for only when one is
  // left.
  std::vector<std::uint8_t> pair_count_;
  // The clock: advanced by every store and clear; per entry, its time of
  // last store.
  std::uint32_t clock_ = 1;
  std::uint32_t cleared_at_ = 1;
  std::vector<std::uint32_t> stamp_;
};

}  // namespace csdkit
