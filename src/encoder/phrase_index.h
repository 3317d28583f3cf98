// The phrase index: from content to phrase-table entry.
//
// A phrase token repeats a whole entry, so the encoder needs, at each
// position, the entries whose content the upcoming bytes begin with. Entries
// of four bytes or more hang in chains keyed by a hash of their first four
// bytes, three-byte entries in chains keyed by their three bytes; a lookup
// walks the one chain of each kind (newest store first, bounded) and
// compares whole contents. Pair entries (exactly two bytes) are found
// directly by their two bytes.
//
// The index follows the table: every store the models make (the entry that
// each TokenEmitter call reports) is passed to on_store, which unlinks the
// entry's old content and links its new one; a reset of the models clears
// it. Entries that hold only the one-byte string of a reset are not indexed.
#pragma once

#include <cstdint>
#include <vector>

#include "model/phrase_table.h"

namespace csdkit {

struct PhraseCandidate {
  std::int16_t entry;
  std::uint8_t length;  // 3..255
};

class PhraseIndex {
 public:
  PhraseIndex();

  void clear();
  // Entry e of t has just been written.
  void on_store(const PhraseTable& t, int e);

  // Phrase-region entries whose whole content equals p[0..length), with
  // length <= avail; at most `limit` entries of each chain are examined.
  int find(const PhraseTable& t, const std::uint8_t* p, int avail, int limit,
           PhraseCandidate* out, int out_capacity) const;

  // A stored pair entry holding the bytes a, b, or -1.
  int pair(std::uint8_t a, std::uint8_t b) const { return pair_of_[a << 8 | b]; }

  // True when entry e still holds exactly p[0..length).
  static bool holds(const PhraseTable& t, int e, const std::uint8_t* p, int length);

 private:
  static constexpr int kLongBits = 14;   // chains of entries of 4+ bytes
  static constexpr int kShortBits = 12;  // chains of 3-byte entries
  static std::uint32_t long_key(const std::uint8_t* p) {
    std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                      static_cast<std::uint32_t>(p[2]) << 16 |
                      static_cast<std::uint32_t>(p[3]) << 24;
    return (v * 2654435761u) >> (32 - kLongBits);
  }
  static std::uint32_t short_key(const std::uint8_t* p) {
    std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                      static_cast<std::uint32_t>(p[2]) << 16;
    return (1u << kLongBits) + ((v * 2654435761u) >> (32 - kShortBits));
  }
  void unlink(int e);
  void unlink_pair(const PhraseTable& t, int e);

  // Chain heads: long chains first, then short ones.
  std::vector<std::int16_t> head_;
  // Per phrase-region entry: its chain (-1 when not indexed) and neighbours.
  std::vector<std::int32_t> chain_;
  std::vector<std::int16_t> next_;
  std::vector<std::int16_t> prev_;
  // Per phrase-region entry: its first four bytes (three and a zero) and
  // its length, so that most lookups never touch the entry itself.
  std::vector<std::uint32_t> prefix_;
  std::vector<std::uint8_t> length_;
  // Pair region: entry by content, and content (a << 8 | b) by pair slot.
  std::vector<std::int16_t> pair_of_;
  std::vector<std::int32_t> pair_key_;
};

}  // namespace csdkit
