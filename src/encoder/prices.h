// Token prices: what each candidate token costs, in bits, in the current
// adaptive state.
//
// A token costs its code word in the token coder's current tree plus its
// extra bits, which are raw: a literal's rank bits, a match's distance and
// length bits, a phrase's or pair's rank bits. The code word lengths and the
// literal prices are taken as a snapshot when a block is planned; phrase and
// pair prices read the entry's current rank. The models go on adapting while
// the planned tokens are written, so the snapshot is refreshed for every
// block.
#pragma once

#include <cstdint>

#include "model/model_update.h"

namespace csdkit {

struct Prices {
  int token[TOKEN_COUNT];
  int literal[256];
  int match_class[4][4];  // [distance class][length class]

  void refresh(const Models& m) {
    for (int t = 0; t < TOKEN_COUNT; ++t) token[t] = token_code_length(m.coder, t);
    const ByteRankList& b = m.bytes;
    for (int v = 0; v < 256; ++v) {
      int k = b.byte_class_of_rank[b.byte_to_rank[v]];
      literal[v] = token[TOKEN_LITERAL + k] + b.byte_class_bits[k];
    }
    for (int d = 0; d < 4; ++d)
      for (int l = 0; l < 4; ++l)
        match_class[d][l] =
            token[TOKEN_MATCH + 4 * d + l] + m.params.distance_class_bits[d] + length_class_bits[l];
  }

  int match(const StreamParams& p, unsigned distance, unsigned length) const {
    return match_class[distance_class_of(p, distance)][length_class_of(length)];
  }

  int phrase(const PhraseTable& t, int entry) const {
    int rank = t.entry_to_rank[entry];
    int k = phrase_rank_class(t, rank);
    return token[TOKEN_PHRASE + k] + t.phrase_class_bits[k];
  }

  int pair(const PhraseTable& t, int entry) const {
    int k = t.pair_class_of_rank[t.entry_to_rank[entry]];
    return token[TOKEN_PAIR + k] + t.pair_class_bits[k];
  }
};

}  // namespace csdkit
