// The phrase table: strings the output has already produced, named by rank.
//
// Two regions: the phrase region (entries 0..P-1) holds strings of 3..255
// bytes and is named by phrase tokens; the pair region (entries P..P+183)
// holds two-byte strings named by pair tokens. Ranks adapt by the class
// sweep, as in the byte rank list, with per-rank hit counts. New strings
// come from phrase_store: a pair replaces an entry of the worst pair class
// (found by a class sweep), a longer string replaces the phrase-region entry
// found by a slot sweep in entry order, where per-entry keep counts protect
// entries that tokens used recently.
//
// Each entry's tail lives in its own block from a memory resource (the
// decode arena in the installer); blocks are released at a store or a reset,
// never one by one at the end of a stream: the caller drops the resource.
// The capture state of the model update lives here too, since a reset
// clears it.
#pragma once

#include <cstdint>

#include "model/stream_params.h"
#include "model/tail_pool.h"
#include "model/token_coder.h"

namespace csdkit {

inline constexpr int PHRASE_COUNTED_RANKS = 2496;  // ranks of classes 0..3 in the large set
inline constexpr int SETUP_TAIL_SIZE = 20;

struct PhraseEntry {
  std::uint8_t* tail;  // block owned by the entry, never empty
  std::uint8_t first_byte;
  std::uint8_t tail_length;  // 0..254
  std::uint8_t tail_class;   // TailPool size class of the block `tail` points to
};

struct PhraseTable {
  // From the stream's parameter set.
  std::uint16_t phrase_region_size;
  std::uint16_t entry_count;
  std::uint8_t phrase_class_bits[5];
  std::uint16_t phrase_class_base[5];

  PhraseEntry entries[MAX_ENTRY_COUNT];
  // Each entry's slot protection (at most 32), kept apart from the entries
  // in an array of bytes, so that the slot sweep of phrase_store is the class
  // sweep: eight entries a word.
  std::uint8_t keep_count[MAX_ENTRY_COUNT];
  std::int16_t rank_to_entry[MAX_ENTRY_COUNT];  // phrase ranks, then P + pair rank
  std::int16_t entry_to_rank[MAX_ENTRY_COUNT];  // rank inside the entry's own region
  std::uint8_t phrase_hit_count[PHRASE_COUNTED_RANKS];
  std::int16_t phrase_class_cursor[4];

  std::int16_t pair_class_base[5];
  std::uint8_t pair_class_bits[4];
  std::uint8_t pair_class_of_rank[PAIR_REGION_SIZE];
  std::uint8_t pair_hit_count[PAIR_REGION_SIZE];
  std::int16_t pair_class_cursor[4];

  std::int16_t last_slot;

  // Capture state (used by model_update). The string last handed to
  // phrase_store is not copied aside: it stands in the entry that the store
  // wrote, which nothing changes before the next capture decision.
  std::uint8_t prev_length;
  std::uint8_t captured_length;  // 0: the last capture decision stored nothing
  std::int16_t captured_entry;   // where the string last stored stands

  TailPool* memory;  // where tail blocks come from

  // True while the table has not changed since its last reset (nothing
  // stored, promoted or kept): a reset then has nothing to undo. Stored
  // blocks reset the table one after another with no token between them.
  bool fresh;
};

// Stream set-up: takes the parameter set and the tail pool, gives every
// entry a fresh SETUP_TAIL_SIZE block (whatever it pointed to before belongs
// to an earlier, dropped resource) and sets the pair classes. Throws
// StreamAbort (out of memory) when memory runs out.
void phrase_table_begin(PhraseTable& t, const StreamParams& params, TailPool* memory);

// End of a stream: forgets every tail block (the caller then drops the
// pool), so nothing points into released memory.
void phrase_table_end(PhraseTable& t);

// Empties both regions and the capture state and resets the token coder.
// Throws StreamAbort (out of memory) when memory runs out.
void phrase_table_reset(PhraseTable& t, TokenCoder& coder);
void pair_region_reset(PhraseTable& t);

// Stores string[0..L-1] (2 <= L <= 255); `protected_entry` (or -1) is never
// chosen as the slot. Returns the entry written. Throws StreamAbort (out of memory).
int phrase_store(PhraseTable& t, const std::uint8_t* string, int L, int protected_entry);
void pair_promote(PhraseTable& t, int e);
void phrase_promote(PhraseTable& t, int e);

inline int phrase_rank_class(const PhraseTable& t, int r) {
  return r < t.phrase_class_base[1]   ? 0
         : r < t.phrase_class_base[2] ? 1
         : r < t.phrase_class_base[3] ? 2
         : r < t.phrase_class_base[4] ? 3
                                      : 4;
}

// Entry at a phrase rank / pair rank.
inline int phrase_entry_at(const PhraseTable& t, int rank) {
  return t.rank_to_entry[rank];
}
inline int pair_entry_at(const PhraseTable& t, int rank) {
  return t.rank_to_entry[t.phrase_region_size + rank];
}

// Raised whenever a phrase or pair token uses the entry.
inline void phrase_keep(PhraseTable& t, int e) {
  if (t.keep_count[e] < 30) t.keep_count[e] += 3;
  t.fresh = false;
}

}  // namespace csdkit
