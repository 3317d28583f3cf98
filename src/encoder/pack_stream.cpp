// pack_stream: the public entry of the encoder, and the choice of the set
// and of the settings by measurement.
//
// An input is packed as one or more attempts (a parameter set and a level's
// settings each) and the smallest stream is written; ties go to the first
// attempt. Which attempts:
//   - sets: the forced one; else the large set for noise (noise_ahead);
//     else both, for an input that ends within kBothSetsLimit; else, below
//     the higher levels, the large set unless the small one packs a short
//     trial sample (the first kShortTrialSize bytes, at level 1, both sets
//     on two threads) smaller by kSmallLead (base_set); at the higher
//     levels the set that packs a trial sample of kTrialSize bytes
//     smaller, and both when the two trial streams are within kUncertain
//     of each other;
//   - settings: the level's own; at the higher levels (7..9) level 6's too,
//     with the set level 6 takes, so none of them is ever larger than -6;
//     for an input of at most kAllLevelsLimit bytes, every lower level's
//     too, so the levels are ordered on it.
// More than one attempt needs the whole input in memory: up to kHoldLimit
// bytes at the higher levels, kBothSetsLimit below. A longer input is
// packed once, with the set from the trial, from the bytes read ahead and
// on from the source, in bounded memory. Attempts run on two threads; the
// first runs on the caller's, the only one that reports progress.
#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <thread>
#include <vector>

#include "csdkit/pack.h"
#include "encoder/stream_encoder.h"
#include "model/stream_abort.h"

namespace csdkit {

namespace {

constexpr std::size_t kBothSetsLimit = 1 << 18;
constexpr std::size_t kAllLevelsLimit = 1 << 14;
constexpr std::size_t kHoldLimit = std::size_t{64} << 20;
constexpr std::size_t kTrialSize = 256 << 10;
constexpr int kTrialLevel = 1;
constexpr int kHigherLevel = 7;  // from here: level 6's settings too, both sets when unsure
constexpr int kBaseLevel = 6;
constexpr double kUncertain = 0.015;
// Bytes looked at for noise before a trial.
constexpr std::size_t kNoiseSample = 64 << 10;
// Below the higher levels: a trial of the first kShortTrialSize bytes, and
// the small set only when it packs them smaller by kSmallLead.
constexpr std::size_t kShortTrialSize = 64 << 10;
constexpr double kSmallLead = 0.015;

class CallbackSource final : public ByteSource {
 public:
  explicit CallbackSource(const PackRead& read) : read_(read) {}
  long read(std::uint8_t* buffer, std::size_t size) override { return read_(buffer, size); }

 private:
  const PackRead& read_;
};

// Bytes read ahead, then the rest of another source.
class PrefixedSource final : public ByteSource {
 public:
  PrefixedSource(const std::vector<std::uint8_t>& prefix, ByteSource* rest)
      : prefix_(prefix), rest_(rest) {}
  long read(std::uint8_t* buffer, std::size_t size) override {
    if (at_ < prefix_.size()) {
      std::size_t n = std::min(size, prefix_.size() - at_);
      std::copy_n(prefix_.data() + at_, n, buffer);
      at_ += n;
      return static_cast<long>(n);
    }
    return rest_ ? rest_->read(buffer, size) : 0;
  }

 private:
  const std::vector<std::uint8_t>& prefix_;
  ByteSource* rest_;
  std::size_t at_ = 0;
};

class CallbackSink final : public ByteSink {
 public:
  explicit CallbackSink(const PackWrite& write) : write_(write) {}
  bool write(const std::uint8_t* data, std::size_t size) override { return write_(data, size); }

 private:
  const PackWrite& write_;
};

// Reads up to `limit` bytes; true when the input ended within them.
bool read_ahead(ByteSource& source, std::vector<std::uint8_t>& out, std::size_t limit) {
  std::size_t have = 0;
  while (have < limit) {
    // Grown as the input comes: a short input never takes the whole limit.
    if (out.size() == have) out.resize(std::min(limit, std::max<std::size_t>(have * 2, 1 << 16)));
    long n = source.read(out.data() + have, out.size() - have);
    if (n < 0) throw StreamAbort{Error::read_failed, "read failed"};
    if (n == 0) {
      out.resize(have);
      return true;
    }
    have += static_cast<std::size_t>(n);
  }
  // One more read tells whether the input ends exactly here.
  std::uint8_t probe;
  long n = source.read(&probe, 1);
  if (n < 0) throw StreamAbort{Error::read_failed, "read failed"};
  if (n == 0) return true;
  out.push_back(probe);
  return false;
}

class NullSink final : public ByteSink {
 public:
  bool write(const std::uint8_t*, std::size_t size) override {
    bytes += size;
    return true;
  }
  std::size_t bytes = 0;
};

// Runs work(0) on this thread and work(1) on another; rethrows the first
// failure once both have ended.
template <class Work>
void on_two_threads(Work&& work) {
  std::exception_ptr failure[2];
  auto guarded = [&](int worker) {
    try {
      work(worker);
    } catch (...) {
      failure[worker] = std::current_exception();
    }
  };
  std::thread helper(guarded, 1);
  guarded(0);
  helper.join();
  for (auto& f : failure)
    if (f) std::rethrow_exception(f);
}

struct Attempt {
  int set;
  int level;
  std::vector<std::uint8_t> stream;
  PackStats stats;
};

// Stream sizes of the trial sample in the small and the large set.
struct Trial {
  std::size_t size[2];
};

// Packs the first `length` bytes of the input at the trial level in both
// sets, on two threads.
Trial trial(const std::vector<std::uint8_t>& input, std::uint32_t seed, std::size_t length) {
  const std::vector<std::uint8_t> sample(
      input.begin(), input.begin() + static_cast<long>(std::min(input.size(), length)));
  Trial t{};
  on_two_threads([&](int set) {
    PrefixedSource source(sample, nullptr);
    NullSink sink;
    PackStats stats;
    encode_stream(source, sink, seed, set, kTrialLevel, PackOptions{}, stats);
    t.size[set] = sink.bytes;
  });
  return t;
}

// Noise (the whole of an input that both sets would pack, else its first
// kNoiseSample bytes): the large set, without packing in the small one.
// Only the large set stores bytes raw, and on noise it leads the small one
// by so much that a trial would pick it anyway, after packing those bytes
// twice.
bool noise_ahead(const std::vector<std::uint8_t>& input) {
  const std::size_t n = input.size() <= kBothSetsLimit ? input.size() : kNoiseSample;
  return n > 0 && looks_like_noise(input.data(), static_cast<int>(n));
}

int trial_set(const Trial& t) {
  return t.size[PACK_SET_SMALL] <= t.size[PACK_SET_LARGE] ? PACK_SET_SMALL : PACK_SET_LARGE;
}

bool uncertain(const Trial& t) {
  const auto lo = static_cast<double>(std::min(t.size[0], t.size[1]));
  const auto hi = static_cast<double>(std::max(t.size[0], t.size[1]));
  return hi <= lo * (1 + kUncertain);
}

// The set below the higher levels (and for their level 6 attempt), for an
// input past kBothSetsLimit: the large one unless the small one leads a
// short trial clearly. Measured against packing both sets at level 6, a
// full trial that took the smaller set picked the small one for several
// files that the large one packs 0.4% to 2% smaller (its window pays over
// the whole file, not over the sample), and lost 0.2% to 0.4% of the
// training, test and benchmark sets' totals; taking the large set always
// lost less, the short trial least, at a quarter of the trial's cost.
int base_set(const std::vector<std::uint8_t>& input, std::uint32_t seed) {
  if (noise_ahead(input)) return PACK_SET_LARGE;
  const Trial t = trial(input, seed, kShortTrialSize);
  return static_cast<double>(t.size[PACK_SET_LARGE]) >=
                 static_cast<double>(t.size[PACK_SET_SMALL]) * (1 + kSmallLead)
             ? PACK_SET_SMALL
             : PACK_SET_LARGE;
}

// The attempts for a whole input held in memory, dearest first.
std::vector<Attempt> attempts_for(const std::vector<std::uint8_t>& input, std::uint32_t seed,
                                  const PackOptions& options) {
  const int level = options.level;
  std::vector<int> sets;
  if (options.set != PACK_SET_AUTO) {
    sets = {options.set};
  } else if (noise_ahead(input)) {
    sets = {PACK_SET_LARGE};
  } else if (input.size() <= kBothSetsLimit) {
    sets = {PACK_SET_SMALL, PACK_SET_LARGE};
  } else if (level < kHigherLevel) {
    sets = {base_set(input, seed)};
  } else {
    // The level's own settings with the set(s) of a full trial; level 6's
    // with the set level 6 takes, so that the result is never larger.
    const Trial t = trial(input, seed, kTrialSize);
    sets = {trial_set(t)};
    if (uncertain(t)) sets.push_back(1 - sets[0]);
    std::vector<Attempt> out;
    for (int set : sets) out.push_back({set, level, {}, {}});
    out.push_back({base_set(input, seed), kBaseLevel, {}, {}});
    return out;
  }
  std::vector<int> levels = {level};
  if (input.size() <= kAllLevelsLimit)
    for (int l = level - 1; l >= 1; --l) levels.push_back(l);
  else if (level >= kHigherLevel)
    levels.push_back(kBaseLevel);
  std::vector<Attempt> out;
  for (int l : levels)
    for (int set : sets) out.push_back({set, l, {}, {}});
  return out;
}

// Packs every attempt of `input`, on two threads when there are several;
// the first attempt runs on this thread and reports progress.
void run_attempts(std::vector<Attempt>& attempts, const std::vector<std::uint8_t>& input,
                  std::uint32_t seed, const PackOptions& options) {
  std::atomic<std::size_t> next{0};
  const bool alone = attempts.size() == 1;
  auto work = [&](int worker) {
    for (std::size_t i; (i = next.fetch_add(1)) < attempts.size();) {
      Attempt& a = attempts[i];
      PackOptions own;
      own.level = a.level;
      if (i == 0 && worker == 0) own.progress = options.progress;
      PrefixedSource source(input, nullptr);
      VectorSink sink(a.stream);
      a.stats.set = a.set;
      try {
        encode_stream(source, sink, seed, a.set, a.level, own, a.stats);
      } catch (...) {
        next = attempts.size();  // the other thread stops after its attempt
        throw;
      }
    }
  };
  if (!alone)
    on_two_threads(work);
  else
    work(0);
}

void run(const PackRead& read, const PackWrite& write, std::uint32_t seed,
         const PackOptions& options, PackStats& stats) {
  CallbackSource source(read);
  CallbackSink sink(write);
  const bool automatic = options.set == PACK_SET_AUTO;
  const std::size_t hold = options.level >= kHigherLevel ? kHoldLimit
                           : automatic                   ? std::max(kBothSetsLimit, kTrialSize)
                                                         : kAllLevelsLimit;
  std::vector<std::uint8_t> ahead;
  const bool ended = read_ahead(source, ahead, hold);
  if (!ended) {
    // Too long to hold: one attempt, streamed.
    const int set = !automatic                     ? options.set
                    : options.level < kHigherLevel ? base_set(ahead, seed)
                    : noise_ahead(ahead)           ? PACK_SET_LARGE
                                                   : trial_set(trial(ahead, seed, kTrialSize));
    PrefixedSource rest(ahead, &source);
    stats.set = set;
    encode_stream(rest, sink, seed, set, options.level, options, stats);
    return;
  }
  std::vector<Attempt> attempts = attempts_for(ahead, seed, options);
  run_attempts(attempts, ahead, seed, options);
  const Attempt* best = &attempts[0];
  for (const Attempt& a : attempts)
    if (a.stream.size() < best->stream.size()) best = &a;
  stats = best->stats;
  if (!sink.write(best->stream.data(), best->stream.size()))
    throw StreamAbort{Error::write_failed, "write failed"};
}

}  // namespace

Error pack_stream(const PackRead& read, const PackWrite& write, std::uint32_t seed,
                  const PackOptions& options, PackStats* stats) {
  if (options.level < 1 || options.level > 9) return Error::bad_options;
  if (options.set != PACK_SET_AUTO && options.set != PACK_SET_SMALL &&
      options.set != PACK_SET_LARGE)
    return Error::bad_options;
  PackStats local;
  PackStats& s = stats ? *stats : local;
  s = PackStats{};
  try {
    run(read, write, seed, options, s);
    return Error::ok;
  } catch (const StreamAbort& abort) {
    return abort.code;
  } catch (const std::bad_alloc&) {
    return Error::out_of_memory;
  }
}

}  // namespace csdkit
