// Model update after a token, and stream set-up of the models.
#include "model/model_update.h"

#include <cstring>

namespace csdkit {

void models_begin(Models& m, int mode_bit, TailPool* memory) {
  m.params = stream_params_for(mode_bit);
  phrase_table_begin(m.phrases, m.params, memory);
  phrase_table_reset(m.phrases, m.coder);
  byte_rank_classes_set(m.bytes);
  byte_ranks_reset(m.bytes);
  pair_region_reset(m.phrases);
}

}  // namespace csdkit
