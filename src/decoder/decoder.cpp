// The Decoder object: a DecoderState behind the public interface, and the
// buffer-to-buffer convenience on top of the callback decode.
#include "csdkit/decoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "common/buffer_io.h"
#include "decoder/decoder_state.h"

namespace csdkit {

Decoder::Decoder(std::pmr::memory_resource* memory) : state_(std::make_unique<DecoderState>()) {
  std::memset(state_->window.buffer, 0, sizeof state_->window.buffer);
  set_memory_resource(memory);
}

Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

// The resource is the decoder's own setting: null means plain new and
// delete, never whatever the process's default resource is at decode time.
void Decoder::set_memory_resource(std::pmr::memory_resource* memory) {
  state_->memory = memory ? memory : std::pmr::new_delete_resource();
}

void Decoder::set_threads(int threads) {
  if (threads != 1 && threads != 2) throw std::invalid_argument("a decoder runs on 1 or 2 threads");
  if (threads == 1)
    state_->feed.reset();
  else if (!state_->feed)
    state_->feed = std::make_unique<TokenFeed>();
}

int Decoder::threads() const {
  return state_->feed ? 2 : 1;
}

namespace {

// decode_with, and the record of an exception from a callback on its way
// to the caller.
Error decode_passing_on(DecoderState& s, const ReadCallback& read, const WriteCallback& write,
                        std::uint32_t seed) {
  try {
    return decode_with(s, read, write, seed);
  } catch (...) {
    s.error = Error::aborted;
    s.detail = "a callback threw an exception";
    throw;
  }
}

}  // namespace

Error Decoder::decode(const ReadCallback& read, const WriteCallback& write, std::uint32_t seed) {
  return decode_passing_on(*state_, read, write, seed);
}

Error Decoder::decode(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output,
                      std::uint32_t seed) {
  bool no_room = false;
  const Error e = through_buffers(input, output, &no_room,
                                  [&](const ReadCallback& read, const WriteCallback& write) {
                                    return decode_passing_on(*state_, read, write, seed);
                                  });
  if (no_room) {
    state_->error = e;
    state_->detail = "out of memory for the output";
  }
  return e;
}

void Decoder::clear_window() {
  std::memset(state_->window.buffer, 0, sizeof state_->window.buffer);
}

Error Decoder::error() const {
  return state_->error;
}
const char* Decoder::error_detail() const {
  return state_->detail;
}
const DecodeStats& Decoder::stats() const {
  return state_->stats;
}

}  // namespace csdkit
