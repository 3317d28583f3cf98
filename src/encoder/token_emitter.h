// The token emitter: writes a stream token by token and keeps the models in
// step exactly as the decoder does.
//
// Each token is written as its code word in the current tree (its path from
// the root) followed by its extra bits; then the emitter runs the very same
// model code as the decoder: token_coder_step, the keep-count raise of a
// phrase or pair, and model_update on the token's bytes. It also counts the
// run of tokens between check points and, in the large set, writes the block
// flag there (1 before a token, 0 before a stored block).
//
// Every placing call takes `at`, the token's bytes in the caller's copy of
// the output; the previous token's bytes must stand right below it (as they
// do in the decoder's window). Calls return the entry that the capture
// stored into, or -1.
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>

#include "encoder/bit_writer.h"
#include "model/model_update.h"

namespace csdkit {

class TokenEmitter {
 public:
  // Writes the magic and the mode bit (0 small, 1 large) and sets up the
  // models. Tail blocks come from a pool over `memory` (null: new and
  // delete; the process's default resource is never looked at).
  TokenEmitter(BitWriter& out, int mode_bit, std::pmr::memory_resource* memory = nullptr);
  ~TokenEmitter();
  TokenEmitter(const TokenEmitter&) = delete;
  TokenEmitter& operator=(const TokenEmitter&) = delete;

  const Models& models() const { return *models_; }
  bool large() const { return models_->params.block_flags != 0; }
  int window_size() const { return models_->params.window_size; }

  int literal(const std::uint8_t* at);
  int match(unsigned distance, unsigned length, const std::uint8_t* at);
  int phrase(int entry, const std::uint8_t* at);
  int pair(int entry, const std::uint8_t* at);
  void reset();
  void end();

  // True when the next thing written follows a check point, so a stored
  // block may be written there (large set only).
  bool at_check_point() const { return run_ == RUN_LENGTH - 1; }
  // Writes block flag 0 and a stored block of count (0..2047) raw bytes.
  // Only at a check point of the large set.
  void stored_block(const std::uint8_t* data, int count);

  // Tokens in the token code's history (0..512): how settled the code is.
  int code_history() const {
    const TokenCoder& c = models_->coder;
    return c.history_full ? HISTORY_SIZE : c.history_index + 1;
  }

  // Tokens written since the last check point.
  unsigned run() const { return run_; }

 private:
  void check_point();
  void write_token(int t);
  int place(const std::uint8_t* at);

  BitWriter& out_;
  std::unique_ptr<TailPool> pool_;
  std::unique_ptr<Models> models_;
  unsigned run_ = RUN_LENGTH - 1;
};

}  // namespace csdkit
