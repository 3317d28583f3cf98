// Fuzz target: the decoder on arbitrary input, in memory.
//
// Input: one steering byte, then the stream. Bit 0 picks the seed (1: the
// installer's seed, 0: plain), so scrambled streams are explored too; bits
// 1..3 pick how many bytes the read callback gives at a time (1 byte up to
// the 4096 the decoder asks for), so every refill boundary of the bit reader
// gets its turn; bit 4 set gives the second decode below a memory resource
// that runs dry after bits 5..7 chunks of tail memory (0..7 * 64 KiB).
//
// Output goes to a sink that only hashes it and refuses more than 1 MB, so
// a stream that expands without end still finishes quickly. The same
// decoder then decodes the same stream again through the buffer-to-buffer
// call, after clear_window() and on two threads: result, statistics and
// output must be the same, which catches state one stream leaves behind for
// the next, any dependence on how the input was cut, and any way in which
// two threads decode differently from one. Where the memory ran dry, the result
// must be out_of_memory, and a third decode with memory enough must again
// give the first result. Any crash, leak, out-of-bounds access or undefined
// behaviour is a finding too; every Error is an acceptable outcome.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <new>
#include <vector>

#include "csdkit/sais60.h"
#include "fuzz_check.h"

namespace {

constexpr std::size_t kOutputLimit = std::size_t{1} << 20;
constexpr std::size_t kPieces[8] = {4096, 1, 2, 3, 7, 64, 511, 4095};

// The default resource, until `budget` bytes are out at once.
class BudgetResource : public std::pmr::memory_resource {
 public:
  explicit BudgetResource(std::size_t budget) : budget_(budget) {}
  bool ran_dry() const { return ran_dry_; }

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (bytes > budget_ - out_) {
      ran_dry_ = true;
      throw std::bad_alloc();
    }
    void* p = std::pmr::new_delete_resource()->allocate(bytes, alignment);
    out_ += bytes;
    return p;
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
    out_ -= bytes;
    std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  std::size_t budget_;
  std::size_t out_ = 0;
  bool ran_dry_ = false;
};

struct Outcome {
  csdkit::Error error;
  std::size_t size;
  std::uint64_t hash;
};

Outcome decode_buffer(csdkit::Decoder& decoder, const std::uint8_t* stream, std::size_t length,
                      std::uint32_t seed) {
  std::vector<std::uint8_t> output;
  decoder.clear_window();
  const csdkit::Error e = decoder.decode({stream, length}, output, seed);
  return {e, output.size(),
          csdkit::fuzz::fnv1a(csdkit::fuzz::FNV_START, output.data(), output.size())};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace csdkit;
  fuzz::Steer steer(data, size);
  const std::uint8_t how = steer.byte();
  const std::uint32_t seed = (how & 1) ? INSTALLER_SEED : 0;
  const std::size_t piece = kPieces[(how >> 1) & 7];
  const std::uint8_t* stream = steer.data();
  const std::size_t length = steer.size();

  std::size_t next = 0;
  std::size_t written = 0;
  std::uint64_t hash = fuzz::FNV_START;
  Decoder decoder;
  const Error first = decoder.decode(
      [&](std::uint8_t* buffer, std::size_t want) -> long {
        FUZZ_CHECK(want > 0 && want <= 4096);
        std::size_t n = std::min({length - next, want, piece});
        if (n) std::memcpy(buffer, stream + next, n);
        next += n;
        return static_cast<long>(n);
      },
      [&](const std::uint8_t* bytes, std::size_t n) {
        FUZZ_CHECK(n > 0 && n <= 8192);
        if (written + n > kOutputLimit) return false;
        written += n;
        hash = fuzz::fnv1a(hash, bytes, n);
        return true;
      },
      seed);
  FUZZ_CHECK(decoder.error() == first);
  FUZZ_CHECK((first == Error::ok) == (decoder.error_detail()[0] == '\0'));
  // Bytes decoded but still pending when a stream fails are counted, not written.
  if (first == Error::ok) FUZZ_CHECK(decoder.stats().output_bytes == written);
  FUZZ_CHECK(decoder.stats().output_bytes >= written);
  FUZZ_CHECK(decoder.stats().input_bytes == next);
  if (first == Error::write_failed) return 0;  // over the limit
  const DecodeStats stats = decoder.stats();

  decoder.set_threads(2);
  BudgetResource budget(((how >> 5) & 7) * (std::size_t{64} << 10));
  if (how & 16) decoder.set_memory_resource(&budget);
  const Outcome second = decode_buffer(decoder, stream, length, seed);
  decoder.set_memory_resource(nullptr);
  if (budget.ran_dry()) {
    FUZZ_CHECK(second.error == Error::out_of_memory);
    const Outcome third = decode_buffer(decoder, stream, length, seed);
    FUZZ_CHECK(third.error == first && third.size == written && third.hash == hash);
    return 0;
  }
  FUZZ_CHECK(second.error == first);
  FUZZ_CHECK(second.size == written);
  FUZZ_CHECK(second.hash == hash);
  FUZZ_CHECK(decoder.stats().mode_bit == stats.mode_bit);
  FUZZ_CHECK(std::memcmp(decoder.stats().tokens, stats.tokens, sizeof stats.tokens) == 0);
  FUZZ_CHECK(decoder.stats().stored_bytes == stats.stored_bytes);
  return 0;
}
