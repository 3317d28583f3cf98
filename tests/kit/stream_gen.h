// Random valid streams for tests: every token kind and class, resets, stored
// blocks, written with the stream writer. Matches never reach before the
// start of the stream, so the expected output does not depend on what an
// earlier decode left in the window.
#pragma once

#include <array>

#include "kit/stream_writer.h"
#include "kit/test_support.h"

namespace csdkit::test {

struct Generated {
  Bytes stream;
  Bytes output;
  std::array<int, 33> token_classes{};  // how often each token number was written
  int stored_blocks = 0;
};

inline Generated generate_stream(bool large, int tokens, std::uint64_t rng_seed,
                                 std::uint32_t scramble_seed = 0) {
  Rng rng(rng_seed);
  StreamWriter w(large, scramble_seed);
  Generated g;
  const Models& m = w.models();
  for (int i = 0; i < tokens; ++i) {
    if (large && w.emitter().at_check_point() && rng.below(4) == 0) {
      Bytes raw(rng.below(8) == 0 ? (rng.below(2) ? 0 : STORED_BLOCK_MAX) : rng.below(300));
      for (auto& b : raw) b = static_cast<std::uint8_t>(rng.below(256));
      w.stored_block(raw.data(), static_cast<int>(raw.size()));
      ++g.stored_blocks;
      continue;
    }
    int t = 1 + static_cast<int>(rng.below(32));
    if (t == TOKEN_RESET && rng.below(8) != 0) t = TOKEN_LITERAL;  // resets are rarer
    if (t >= TOKEN_MATCH && t < TOKEN_PAIR) {
      int d = (t - TOKEN_MATCH) >> 2;
      int l = (t - TOKEN_MATCH) & 3;
      unsigned dist =
          m.params.distance_class_base[d] + 1 + rng.below(1u << m.params.distance_class_bits[d]);
      if (dist > w.output_size()) dist = m.params.distance_class_base[d] + 1;
      if (dist > w.output_size()) {
        t = TOKEN_LITERAL + static_cast<int>(rng.below(6));
      } else {
        unsigned len =
            length_class_base[l] + min_match_length + rng.below(1u << length_class_bits[l]);
        w.match(dist, len);
      }
    }
    if (t >= TOKEN_PAIR) {
      int k = t - TOKEN_PAIR;
      const PhraseTable& pt = m.phrases;
      int first = pt.pair_class_base[k];
      int size = pt.pair_class_base[k + 1] - first;
      int start = static_cast<int>(rng.below(static_cast<unsigned>(size)));
      int found = -1;
      for (int j = 0; j < size && found < 0; ++j) {
        int e = pair_entry_at(pt, first + (start + j) % size);
        if (pt.entries[e].tail_length == 1) found = e;
      }
      if (found >= 0)
        w.pair(found);
      else
        t = TOKEN_LITERAL + static_cast<int>(rng.below(6));
    }
    if (t == TOKEN_RESET) {
      w.reset();
    } else if (t < TOKEN_PHRASE) {
      int k = t - TOKEN_LITERAL;
      int rank = m.bytes.byte_class_base[k] +
                 static_cast<int>(rng.below(1u << m.bytes.byte_class_bits[k]));
      w.literal(m.bytes.rank_to_byte[rank]);
    } else if (t < TOKEN_MATCH) {
      int k = t - TOKEN_PHRASE;
      const PhraseTable& pt = m.phrases;
      // Mostly stored entries (scan from a random rank of the class).
      int first = pt.phrase_class_base[k];
      int size = (k < 4 ? pt.phrase_class_base[k + 1] : pt.phrase_region_size) - first;
      int start = static_cast<int>(rng.below(static_cast<unsigned>(size)));
      int pick = phrase_entry_at(pt, first + start);
      for (int j = 0; j < 64 && rng.below(8) != 0; ++j) {
        int e = phrase_entry_at(pt, first + (start + j) % size);
        if (pt.entries[e].tail_length > 0) {
          pick = e;
          break;
        }
      }
      w.phrase(pick);
    }
    ++g.token_classes[t];
  }
  g.stream = w.finish();
  ++g.token_classes[TOKEN_END];
  g.output = w.output();
  return g;
}

}  // namespace csdkit::test
