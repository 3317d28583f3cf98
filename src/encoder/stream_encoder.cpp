// Stream encoder.
#include "encoder/stream_encoder.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "encoder/token_emitter.h"

namespace csdkit {

namespace {

// Planned beyond the block so that its last tokens are not cut short.
constexpr int kLookAhead = 160;
constexpr std::int32_t kBufferCapacity = 1 << 18;

// Per level: match candidates per position, the length taken outright,
// phrase candidates per chain, every match length or only class ends, and
// the bytes planned per price snapshot. Smaller blocks follow the adapting
// code more closely; the phrase search pays more than the match search.
constexpr LevelParams kLevels[9] = {
    {{3, 8, 6, false}, 2048},     // 1
    {{4, 9, 8, false}, 2048},     // 2
    {{6, 10, 10, false}, 1024},   // 3
    {{8, 10, 12, false}, 1024},   // 4
    {{10, 11, 14, false}, 2048},  // 5
    {{12, 12, 16, false}, 2048},  // 6
    {{16, 24, 24, false}, 1024},  // 7
    {{32, 64, 32, true}, 768},    // 8
    {{96, 153, 64, true}, 512},   // 9
};

// Bits and bytes of the planned steps from step s over about `want` bytes;
// starts[i] is where step i begins.
struct Stretch {
  std::uint32_t bits;
  int bytes;
};

Stretch price_ahead(const std::vector<Step>& steps, const std::vector<int>& starts, std::size_t s,
                    int want) {
  auto end =
      std::lower_bound(starts.begin() + static_cast<long>(s), starts.end(), starts[s] + want);
  if (end == starts.end()) --end;
  auto e = static_cast<std::size_t>(end - starts.begin());
  return {steps[e].cost - steps[s].cost, starts[e] - starts[s]};
}

// A stored block costs a flag bit, an 11-bit count and 8 bits a byte, and
// wipes the phrase table and the token code: it must save a little more.
bool stored_pays(const Stretch& st) {
  const auto raw = static_cast<std::uint32_t>(8 * st.bytes + 12);
  return st.bytes > 0 && st.bits > raw + raw / 32;
}

// A reset costs a token and the adapted phrases; it pays ahead of a long
// stretch that goes out raw anyway.
bool reset_pays(const Stretch& st) {
  const auto raw = static_cast<std::uint32_t>(8 * st.bytes);
  return st.bytes >= 1024 && st.bits > raw + raw / 16 + 64;
}

// Order-0 entropy of data[0..n) above 7.7 bits a byte: noise, as far as
// a stored block can tell.
bool looks_random(const std::uint8_t* data, int n) {
  int count[256] = {};
  for (int i = 0; i < n; ++i) ++count[data[i]];
  double bits = 0;
  for (int c : count)
    if (c) bits -= c * std::log2(static_cast<double>(c) / n);
  return bits > 7.7 * n;
}

}  // namespace

const LevelParams& level_params(int level) {
  return kLevels[std::clamp(level, 1, 9) - 1];
}

namespace {

class Encoder {
 public:
  Encoder(ByteSource& source, ByteSink& sink, std::uint32_t seed, int mode_bit, int level,
          const PackOptions& options, PackStats& stats)
      : lp_(level_params(level)),
        options_(options),
        stats_(stats),
        bits_(sink, seed),
        emitter_(bits_, mode_bit),
        input_(source, kBufferCapacity),
        table_(emitter_.models().phrases) {}

  void run();

 private:
  bool emit(const Step& step, std::int32_t p);
  void patch(std::int32_t p, int length);

  const LevelParams& lp_;
  const PackOptions& options_;
  PackStats& stats_;
  BitWriter bits_;
  TokenEmitter emitter_;
  InputBuffer input_;
  MatchFinder finder_;
  PhraseIndex index_;
  OptimalParser parser_;
  Prices prices_;
  std::vector<Step> steps_;
  std::vector<Step> patch_steps_;
  std::vector<int> starts_;
  const PhraseTable& table_;
  std::int32_t inserted_ = 0;
};

// Writes one planned token at p; false (and nothing written) when the
// planned phrase or pair entry no longer holds the bytes there.
bool Encoder::emit(const Step& step, std::int32_t p) {
  const std::uint8_t* at = input_.data() + p;
  int stored;
  switch (step.kind) {
    case literal:
      stored = emitter_.literal(at);
      ++stats_.literals;
      break;
    case match:
      stored = emitter_.match(step.arg, step.length, at);
      ++stats_.matches;
      break;
    case phrase:
      if (!PhraseIndex::holds(table_, step.arg, at, step.length)) return false;
      stored = emitter_.phrase(step.arg, at);
      ++stats_.phrases;
      break;
    default:
      if (!PhraseIndex::holds(table_, step.arg, at, 2)) return false;
      stored = emitter_.pair(step.arg, at);
      ++stats_.pairs;
      break;
  }
  if (stored >= 0) index_.on_store(table_, stored);
  return true;
}

// The bytes [p, p + length) of a step that can no longer be written: plan
// them again on their own, with the table as it is now.
void Encoder::patch(std::int32_t p, int length) {
  parser_.plan({input_.data(), p, length, input_.end(), emitter_.window_size()}, emitter_.models(),
               prices_, finder_, inserted_, index_, lp_.parse, patch_steps_);
  for (std::size_t s = 0; s + 1 < patch_steps_.size(); ++s) {
    const Step& step = patch_steps_[s];
    if (!emit(step, p))
      for (int k = 0; k < step.length; ++k) emit({literal, 1, 0, 0}, p + k);
    p += step.length;
  }
}

void Encoder::run() {
  const bool large = emitter_.large();
  std::int32_t pos = 0;
  bool stored_mode = false;
  for (;;) {
    std::int32_t delta = input_.fill(pos, std::max(lp_.block, STORED_BLOCK_MAX) + kLookAhead);
    if (delta) {
      pos -= delta;
      inserted_ -= delta;
      finder_.slide(delta);
      parser_.slide(delta);
    }
    const std::int32_t avail = input_.end() - pos;
    if (avail == 0) break;
    const std::uint8_t* buf = input_.data();
    // Noise right after noise goes out stored without planning; its
    // positions still enter the match finder.
    if (stored_mode && (avail >= STORED_BLOCK_MAX || input_.at_eof())) {
      const int count = std::min(avail, STORED_BLOCK_MAX);
      if (looks_random(buf + pos, count)) {
        for (std::int32_t p = std::max(inserted_, pos); p < pos + count; ++p)
          if (p + 4 <= input_.end()) finder_.insert(buf, p);
        inserted_ = std::max(inserted_, pos + count);
        emitter_.stored_block(buf + pos, count);
        index_.clear();
        ++stats_.stored_blocks;
        stats_.stored_bytes += static_cast<std::uint64_t>(count);
        pos += count;
        if (options_.progress) options_.progress(input_.offset() + static_cast<std::uint64_t>(pos));
        continue;
      }
    }
    const int block = stored_mode ? STORED_BLOCK_MAX : lp_.block;
    const int plan_len = std::min(avail, block + kLookAhead);
    const int emit_len =
        input_.at_eof() && plan_len == avail ? plan_len : std::min(plan_len, block);

    prices_.refresh(emitter_.models());
    parser_.plan({buf, pos, plan_len, input_.end(), emitter_.window_size()}, emitter_.models(),
                 prices_, finder_, inserted_, index_, lp_.parse, steps_);

    starts_.resize(steps_.size());
    for (std::size_t i = 0, at = 0; i < steps_.size(); at += steps_[i++].length)
      starts_[i] = static_cast<int>(at);

    stored_mode = false;
    std::int32_t p = pos;
    const std::int32_t emit_end = pos + emit_len;
    const std::int32_t plan_end = pos + plan_len;
    std::size_t s = 0;
    while (p < emit_end) {
      if (large && emitter_.at_check_point()) {
        Stretch st = price_ahead(steps_, starts_, s, std::min(STORED_BLOCK_MAX, plan_end - p));
        if (stored_pays(st)) {
          const int count = std::min(st.bytes, STORED_BLOCK_MAX);
          emitter_.stored_block(buf + p, count);
          index_.clear();
          ++stats_.stored_blocks;
          stats_.stored_bytes += static_cast<std::uint64_t>(count);
          p += count;
          stored_mode = true;
          break;
        }
      } else if (large && emitter_.run() + 32 < RUN_LENGTH &&
                 steps_[s + 1].cost - steps_[s].cost > 8u * steps_[s].length) {
        // A token dearer than its bytes raw: is a long raw stretch ahead?
        if (reset_pays(price_ahead(steps_, starts_, s, std::min(4096, plan_end - p)))) {
          emitter_.reset();
          index_.clear();
          ++stats_.resets;
          continue;  // a check point now: the stretch can go out stored
        }
      }
      const Step& step = steps_[s];
      if (!emit(step, p)) patch(p, step.length);
      p += step.length;
      ++s;
    }
    pos = p;
    if (options_.progress) options_.progress(input_.offset() + static_cast<std::uint64_t>(pos));
  }
  emitter_.end();
  stats_.output_bytes = bits_.bits_written() / 8;
  stats_.input_bytes = input_.offset() + static_cast<std::uint64_t>(pos);
}

}  // namespace

void encode_stream(ByteSource& source, ByteSink& sink, std::uint32_t seed, int mode_bit, int level,
                   const PackOptions& options, PackStats& stats) {
  Encoder(source, sink, seed, mode_bit, level, options, stats).run();
}

}  // namespace csdkit
