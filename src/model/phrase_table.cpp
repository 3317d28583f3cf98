// Phrase table: stores, promotions and resets.
#include "model/phrase_table.h"

#include <cstring>
#include <new>

#include "model/class_sweep.h"
#include "model/stream_abort.h"

namespace csdkit {

namespace {

// The class sweep works on whole words of eight counts.
static_assert(SMALL_SET.phrase_region_size % 8 == 0 && LARGE_SET.phrase_region_size % 8 == 0,
              "the slot sweep needs a region of whole words");

// Pair class 0 is one word of counts; pair classes 1..3, every phrase class
// and the phrase region (for the slot sweep) are several.
constexpr std::int16_t kPairBase[5] = {0, 8, 24, 56, 184};
constexpr std::uint8_t kPairBits[4] = {3, 4, 5, 7};

// Always inline, so that a profile-guided build sees it inside its callers
// in the training build and the optimised build alike.
[[gnu::always_inline]] inline void allocate_tail(PhraseTable& t, PhraseEntry& e, int size) {
  try {
    e.tail = t.memory->allocate(static_cast<unsigned>(size));
    e.tail_class = static_cast<std::uint8_t>(TailPool::size_class(static_cast<unsigned>(size)));
  } catch (const std::bad_alloc&) {
    throw StreamAbort{Error::out_of_memory, "out of memory"};
  }
}

// 0, 1, 2 ... : the rank orders a reset starts from.
struct EntryOrder {
  std::int16_t index[MAX_ENTRY_COUNT];
  EntryOrder() {
    for (int i = 0; i < MAX_ENTRY_COUNT; ++i) index[i] = static_cast<std::int16_t>(i);
  }
};

// Copies n (1..254) bytes with a few fixed-size moves, overlapping at the
// end, instead of a library call: a tail is short and its length varies from
// store to store, which the library's own choice of method mispredicts.
// Reads and writes nothing outside the n bytes. Always inlined: the
// profiled build inlines it into its one caller, and a copy left out of line
// in the optimised build would find no counts of its own.
[[gnu::always_inline]] inline void copy_tail_bytes(std::uint8_t* to, const std::uint8_t* from, int n) {
  if (n >= 16) {
    for (int i = 0; i < n - 16; i += 16) std::memcpy(to + i, from + i, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::uint64_t head, last;
    std::memcpy(&head, from, 8);
    std::memcpy(&last, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &last, 8);
  } else if (n >= 4) {
    std::uint32_t head, last;
    std::memcpy(&head, from, 4);
    std::memcpy(&last, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &last, 4);
  } else {
    const std::uint8_t a = from[0], b = from[n >> 1], c = from[n - 1];
    to[0] = a;
    to[n >> 1] = b;
    to[n - 1] = c;
  }
}

void release_tail(PhraseTable& t, PhraseEntry& e) {
  t.memory->deallocate(e.tail, 1u << e.tail_class);
  e.tail = nullptr;
}

}  // namespace

void phrase_table_begin(PhraseTable& t, const StreamParams& params, TailPool* memory) {
  t.memory = memory;
  t.fresh = false;
  t.phrase_region_size = params.phrase_region_size;
  t.entry_count = params.entry_count;
  for (int k = 0; k < 5; ++k) {
    t.phrase_class_bits[k] = params.phrase_class_bits[k];
    t.phrase_class_base[k] = params.phrase_class_base[k];
  }
  for (int k = 0; k < 5; ++k) t.pair_class_base[k] = kPairBase[k];
  for (int k = 0; k < 4; ++k) t.pair_class_bits[k] = kPairBits[k];
  for (int q = 0, k = 0; q < PAIR_REGION_SIZE; ++q) {
    while (q >= t.pair_class_base[k + 1]) ++k;
    t.pair_class_of_rank[q] = static_cast<std::uint8_t>(k);
  }
  for (int e = 0; e < t.entry_count; ++e) {
    t.entries[e].tail = nullptr;
    allocate_tail(t, t.entries[e], SETUP_TAIL_SIZE);
  }
}

void phrase_table_end(PhraseTable& t) {
  for (auto& e : t.entries) {
    e.tail = nullptr;
    e.tail_length = 0;
    e.tail_class = 0xFF;
  }
  t.memory = nullptr;
  t.fresh = false;
}

// A table unchanged since its last reset (`fresh`: stored blocks in a row,
// a reset token right after a reset) keeps its entries, maps and counts;
// only the capture state and the token coder, which tokens change without
// touching the table, are reset again.
void phrase_table_reset(PhraseTable& t, TokenCoder& coder) {
  t.prev_length = 0;
  t.captured_length = 0;
  t.captured_entry = 0;
  t.last_slot = -1;
  if (t.fresh) {
    token_coder_reset(coder);
    return;
  }
  const int P = t.phrase_region_size;
  // Every entry gets a one-byte block. An entry whose block is already of
  // that size class would release it and take the very same block back.
  const int one_byte_class = TailPool::size_class(1);
  for (int e = 0; e < t.entry_count; ++e) {
    PhraseEntry& entry = t.entries[e];
    if (entry.tail_class != one_byte_class) {
      release_tail(t, entry);
      allocate_tail(t, entry, 1);
    }
    entry.first_byte = 0;
    entry.tail_length = 0;
  }
  std::memset(t.keep_count, 0, static_cast<std::size_t>(t.entry_count));
  for (int k = 0; k < 4; ++k)
    t.phrase_class_cursor[k] = static_cast<std::int16_t>(t.phrase_class_base[k] - 1);
  // Ranks in entry order: phrase rank i names entry i, pair rank q entry
  // P + q. A stream of stored blocks resets at every block, so the orders
  // are copied from one table rather than counted out.
  static const EntryOrder order;
  const std::size_t pairs = static_cast<std::size_t>(t.entry_count - P);
  std::memcpy(t.rank_to_entry, order.index, sizeof order.index[0] * t.entry_count);
  std::memcpy(t.entry_to_rank, order.index, sizeof order.index[0] * P);
  std::memcpy(t.entry_to_rank + P, order.index, sizeof order.index[0] * pairs);
  for (int i = 0; i < P && i < PHRASE_COUNTED_RANKS; ++i) t.phrase_hit_count[i] = 0;
  t.fresh = true;
  token_coder_reset(coder);
}

void pair_region_reset(PhraseTable& t) {
  for (int k = 0; k < 4; ++k)
    t.pair_class_cursor[k] = static_cast<std::int16_t>(t.pair_class_base[k] - 1);
  for (auto& h : t.pair_hit_count) h = 0;
}

int phrase_store(PhraseTable& t, const std::uint8_t* string, int L, int protected_entry) {
  const int P = t.phrase_region_size;
  t.fresh = false;
  int e;
  if (L == 2) {
    int q = class_sweep(t.pair_class_cursor[3], t.pair_hit_count, t.pair_class_base[3],
                              t.pair_class_base[4], false);
    e = t.rank_to_entry[P + q];
  } else {
    // The slot sweep: entries in order from last_slot on, each kept one
    // visit per count it holds, is the class sweep over the keep counts of
    // the whole region; the protected entry (count 0 or not) is passed over.
    std::int16_t s = t.last_slot;
    do {
      e = class_sweep(s, t.keep_count, 0, P, false);
    } while (e == protected_entry);
  }
  PhraseEntry& entry = t.entries[e];
  entry.first_byte = string[0];
  entry.tail_length = static_cast<std::uint8_t>(L - 1);
  // A block of the same size class would be released and taken straight back.
  if (entry.tail_class != TailPool::size_class(static_cast<unsigned>(L - 1))) {
    release_tail(t, entry);
    allocate_tail(t, entry, L - 1);
  }
  copy_tail_bytes(entry.tail, string + 1, L - 1);
  if (L != 2) t.last_slot = static_cast<std::int16_t>(e);
  return e;
}

void pair_promote(PhraseTable& t, int e) {
  const int P = t.phrase_region_size;
  t.fresh = false;
  int q = t.entry_to_rank[e];
  int k = t.pair_class_of_rank[q];
  if (k == 0) {
    if (t.pair_hit_count[q] < 10) ++t.pair_hit_count[q];
    return;
  }
  t.pair_hit_count[q] = static_cast<std::uint8_t>(2 * k);
  int v = class_sweep(t.pair_class_cursor[k - 1], t.pair_hit_count, t.pair_class_base[k - 1],
                            t.pair_class_base[k], k == 1);
  int other = t.rank_to_entry[P + v];
  t.rank_to_entry[P + v] = static_cast<std::int16_t>(e);
  t.rank_to_entry[P + q] = static_cast<std::int16_t>(other);
  t.entry_to_rank[e] = static_cast<std::int16_t>(v);
  t.entry_to_rank[other] = static_cast<std::int16_t>(q);
}

void phrase_promote(PhraseTable& t, int e) {
  t.fresh = false;
  int r = t.entry_to_rank[e];
  int k = phrase_rank_class(t, r);
  if (k == 0) {
    if (t.phrase_hit_count[r] < 10) ++t.phrase_hit_count[r];
    return;
  }
  if (k < 4) t.phrase_hit_count[r] = static_cast<std::uint8_t>(2 * k);
  int v = class_sweep(t.phrase_class_cursor[k - 1], t.phrase_hit_count,
                            t.phrase_class_base[k - 1], t.phrase_class_base[k], false);
  int other = t.rank_to_entry[v];
  t.rank_to_entry[v] = static_cast<std::int16_t>(e);
  t.rank_to_entry[r] = static_cast<std::int16_t>(other);
  t.entry_to_rank[e] = static_cast<std::int16_t>(v);
  t.entry_to_rank[other] = static_cast<std::int16_t>(r);
}

}  // namespace csdkit
