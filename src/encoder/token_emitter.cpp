// Token emitter.
#include "encoder/token_emitter.h"

#include <cassert>

#include "model/stream_abort.h"

namespace csdkit {

// A null `memory` falls back to new/delete, so the pool always has a resource. The pool is built
// before the models, which take pointers into it.
TokenEmitter::TokenEmitter(BitWriter& out, int mode_bit, std::pmr::memory_resource* memory)
    : out_(out),
      pool_(std::make_unique<TailPool>(memory ? memory : std::pmr::new_delete_resource())),
      models_(std::make_unique<Models>()) {
  // The six magic bytes and then the mode bit come ahead of any token, in the order the decoder
  // reads the header.
  for (char c : {'S', 'A', 'I', 'S', '6', '0'}) out_.put(static_cast<std::uint8_t>(c), 8);
  out_.put(mode_bit ? 1 : 0, 1);
  models_begin(*models_, mode_bit ? 1 : 0, pool_.get());
}

// The models hold pointers into the pool: drop them first.
TokenEmitter::~TokenEmitter() {
  models_.reset();
  pool_.reset();
}

// run_ starts at RUN_LENGTH - 1, so the first token after construction, a reset or a stored block
// reaches RUN_LENGTH at once. That token opens a check point: the count goes back to 0 and the
// large set writes flag 1.
void TokenEmitter::check_point() {
  if (++run_ == RUN_LENGTH) {
    run_ = 0;
    if (large()) out_.put(1, 1);
  }
}

// The flag goes before the code word. The coder steps only after the word is written, so the word
// comes from the tree the decoder holds when it reads it.
void TokenEmitter::write_token(int t) {
  check_point();
  CodeWord cw = token_code_word(models_->coder, t);
  out_.put(cw.bits, cw.length);
  token_coder_step(models_->coder, t);
}

int TokenEmitter::place(const std::uint8_t* at) {
  return model_token_placed(*models_, at);
}

// A literal is sent as its byte class (in the token) plus its offset within that class (in the
// extra bits). For example, if class k starts at rank 8, rank 10 is written as 2 in
// byte_class_bits[k] bits.
int TokenEmitter::literal(const std::uint8_t* at) {
  Models& m = *models_;
  int rank = m.bytes.byte_to_rank[at[0]];
  int k = m.bytes.byte_class_of_rank[rank];
  write_token(TOKEN_LITERAL + k);
  out_.put(static_cast<std::uint32_t>(rank - m.bytes.byte_class_base[k]),
           m.bytes.byte_class_bits[k]);
  // m.token must be filled before place(), which updates the models from it.
  m.token = {csdkit::literal, 1, at[0], 0};
  return place(at);
}

int TokenEmitter::match(unsigned distance, unsigned length, const std::uint8_t* at) {
  Models& m = *models_;
  assert(distance >= 1 && distance <= m.params.window_size);
  assert(length >= min_match_length && length <= MAX_MATCH_LENGTH);
  int d = distance_class_of(m.params, distance);
  int l = length_class_of(length);
  // One token number carries both classes as 4 * d + l. The distance extra bits hold distance - 1
  // less the class base.
  write_token(TOKEN_MATCH + 4 * d + l);
  out_.put(distance - 1 - m.params.distance_class_base[d], m.params.distance_class_bits[d]);
  out_.put(length - min_match_length - length_class_base[l], length_class_bits[l]);
  m.token = {csdkit::match, static_cast<std::uint8_t>(length), 0,
             static_cast<std::uint16_t>(distance)};
  return place(at);
}

int TokenEmitter::phrase(int entry, const std::uint8_t* at) {
  Models& m = *models_;
  PhraseTable& t = m.phrases;
  assert(entry >= 0 && entry < t.phrase_region_size);
  int rank = t.entry_to_rank[entry];
  int k = phrase_rank_class(t, rank);
  write_token(TOKEN_PHRASE + k);
  out_.put(static_cast<std::uint32_t>(rank - t.phrase_class_base[k]), t.phrase_class_bits[k]);
  // A phrase covers its tail plus one byte, so its length is tail_length + 1.
  m.token = {csdkit::phrase, static_cast<std::uint8_t>(t.entries[entry].tail_length + 1),
             static_cast<std::uint16_t>(entry), 0};
  return place(at);
}

int TokenEmitter::pair(int entry, const std::uint8_t* at) {
  Models& m = *models_;
  PhraseTable& t = m.phrases;
  assert(entry >= t.phrase_region_size && t.entries[entry].tail_length == 1);
  int rank = t.entry_to_rank[entry];
  int k = t.pair_class_of_rank[rank];
  write_token(TOKEN_PAIR + k);
  out_.put(static_cast<std::uint32_t>(rank - t.pair_class_base[k]), t.pair_class_bits[k]);
  m.token = {csdkit::pair, 2, static_cast<std::uint16_t>(entry), 0};
  return place(at);
}

// The reset token is written under the old models, before models_reset. run_ is then set so the
// next token opens a check point.
void TokenEmitter::reset() {
  write_token(TOKEN_RESET);
  models_reset(*models_);
  run_ = RUN_LENGTH - 1;
}

// TOKEN_END must come before finish() flushes the writer.
void TokenEmitter::end() {
  write_token(TOKEN_END);
  out_.finish();
}

void TokenEmitter::stored_block(const std::uint8_t* data, int count) {
  assert(large() && at_check_point());
  assert(count >= 0 && count <= STORED_BLOCK_MAX);
  // Flag 0 stands where flag 1 would open the check point. The count (0..2047) is written in 11
  // bits, and each raw byte is fed to the models as the decoder will feed it.
  out_.put(0, 1);
  models_stored_block_begin(*models_);
  out_.put(static_cast<std::uint32_t>(count), 11);
  for (int i = 0; i < count; ++i) {
    out_.put(data[i], 8);
    models_stored_byte(*models_, data[i]);
  }
  run_ = RUN_LENGTH - 1;
}

}  // namespace csdkit
