// The Encoder object: an EncoderState behind the public interface, the
// buffer-to-buffer convenience on top of the callback pack, and
// pack_stream, one pack with an encoder of its own.
#include "csdkit/encoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/buffer_io.h"
#include "encoder/encoder_state.h"

namespace csdkit {

// The state lives on the heap, so moving an Encoder moves only the pointer.
Encoder::Encoder(const PackOptions& options) : state_(std::make_unique<EncoderState>()) {
  state_->options = options;
}

Encoder::~Encoder() = default;
Encoder::Encoder(Encoder&&) noexcept = default;
Encoder& Encoder::operator=(Encoder&&) noexcept = default;

void Encoder::set_options(const PackOptions& options) {
  // Options are not checked here; pack_with checks them when a pack runs.
  state_->options = options;
}

const PackOptions& Encoder::options() const {
  return state_->options;
}

Error Encoder::pack(const ReadCallback& read, const WriteCallback& write, std::uint32_t seed) {
  return pack_with(*state_, read, write, seed);
}

Error Encoder::pack(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output,
                    std::uint32_t seed) {
  // through_buffers sets no_room when the output vector could not grow.
  bool no_room = false;
  const Error e = through_buffers(input, output, &no_room,
                                  [&](const ReadCallback& read, const WriteCallback& write) {
                                    return pack_with(*state_, read, write, seed);
                                  });
  // The pack's detail is replaced with this one, so error_detail() tells why the output stopped.
  if (no_room) {
    state_->error = e;
    state_->detail = "out of memory for the output";
  }
  return e;
}

Error Encoder::error() const {
  return state_->error;
}
const char* Encoder::error_detail() const {
  return state_->detail;
}
const PackStats& Encoder::stats() const {
  return state_->stats;
}
// One unless the pack started its second thread.
int Encoder::threads_used() const {
  return state_->threads_used;
}

Error pack_stream(const PackRead& read, const PackWrite& write, std::uint32_t seed,
                  const PackOptions& options, PackStats* stats) {
  // A fresh Encoder per call, so no read-ahead buffer is kept from one call to the next.
  Encoder encoder(options);
  const Error e = encoder.pack(read, write, seed);
  // The stats are copied out whatever the result, and only when stats is non-null.
  if (stats) *stats = encoder.stats();
  return e;
}

}  // namespace csdkit
