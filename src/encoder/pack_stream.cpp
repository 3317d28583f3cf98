// pack_stream: the public entry of the encoder, and the choice of the set
// and of the settings by measurement.
//
// An input is packed as one or more attempts (a parameter set and a level's
// settings each) and the smallest stream is written; ties go to the first
// attempt. Which attempts:
//   - sets: the forced one; else the large set for noise (noise_ahead);
//     else both, for an input that ends within kBothSetsLimit; else the
//     set that packs a trial sample (the first kTrialSize bytes, at level
//     1, both sets on two threads) smaller, and
//     at the higher levels both when the two trial streams are within
//     kUncertain of each other. Below the higher levels the two trial
//     packs meet at a few early points (kEarly) and end there when one set
//     leads by a wide margin: bits per byte so far that differ by that much
//     have not turned around by the sample's end on any file measured;
//   - settings: the level's own; at the higher levels (7..9) level 6's too,
//     so none of them is ever larger than -6; for an input of at most
//     kAllLevelsLimit bytes, every lower level's too, so the levels are
//     ordered on it.
// More than one attempt needs the whole input in memory: up to kHoldLimit
// bytes at the higher levels, kBothSetsLimit below. A longer input is
// packed once, with the set from the trial, from the bytes read ahead and
// on from the source, in bounded memory. Attempts run on two threads; the
// first runs on the caller's, the only one that reports progress.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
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
// Where the trial packs meet, and the lead in bits per byte that ends them.
struct EarlyPoint {
  std::uint64_t at;
  double lead;
};
constexpr EarlyPoint kEarly[] = {{64 << 10, 0.02}, {128 << 10, 0.015}, {192 << 10, 0.01}};
constexpr int kEarlyPoints = 3;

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

// Stream sizes of the trial sample in the small and the large set, or the
// set decided at an early meeting.
struct Trial {
  std::size_t size[2];
  int decided = -1;
};

// Where the two trial packs meet: each posts its bits per byte at an early
// point and waits for the other's (or for it to end), and both decide alike
// from the same two figures.
class TrialMeeting {
 public:
  // -1: go on; else the set that leads by kEarly[k].lead.
  int meet(int set, int k, double rate) {
    std::unique_lock<std::mutex> lock(mutex_);
    rate_[set][k] = rate;
    posted_[set][k] = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return posted_[1 - set][k] || gone_[1 - set]; });
    if (!posted_[1 - set][k]) return -1;
    const double small = rate_[PACK_SET_SMALL][k], large = rate_[PACK_SET_LARGE][k];
    if (large >= small * (1 + kEarly[k].lead))
      decided_ = PACK_SET_SMALL;
    else if (small >= large * (1 + kEarly[k].lead))
      decided_ = PACK_SET_LARGE;
    return decided_;
  }
  // Once both have ended: the set decided early, or -1.
  int decided() const { return decided_; }
  void leave(int set) {
    std::lock_guard<std::mutex> lock(mutex_);
    gone_[set] = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  double rate_[2][kEarlyPoints] = {};
  bool posted_[2][kEarlyPoints] = {};
  bool gone_[2] = {};
  int decided_ = -1;
};

// early: the packs may end at the early meetings (below the higher levels,
// which want the trial's full figures to know when they are unsure).
Trial trial(const std::vector<std::uint8_t>& input, std::uint32_t seed, bool early) {
  const std::vector<std::uint8_t> sample(
      input.begin(), input.begin() + static_cast<long>(std::min(input.size(), kTrialSize)));
  Trial t{};
  TrialMeeting meeting;
  on_two_threads([&](int set) {
    int next = 0;
    const RoundProbe probe = [&](std::uint64_t in, std::uint64_t bits) {
      if (!early || next == kEarlyPoints || in < kEarly[next].at) return true;
      return meeting.meet(set, next++, static_cast<double>(bits) / static_cast<double>(in)) < 0;
    };
    PrefixedSource source(sample, nullptr);
    NullSink sink;
    PackStats stats;
    try {
      encode_stream(source, sink, seed, set, kTrialLevel, PackOptions{}, stats, &probe);
    } catch (...) {
      meeting.leave(set);
      throw;
    }
    meeting.leave(set);
    t.size[set] = sink.bytes;
  });
  t.decided = meeting.decided();
  return t;
}

// Noise (the whole of an input that both sets would pack, else its first
// kNoiseSample bytes): the large set, without packing in the small one.
// Only the large set stores bytes raw, and on noise it leads the small one
// by so much that the trial's first meeting would pick it anyway, after
// packing those bytes twice.
bool noise_ahead(const std::vector<std::uint8_t>& input) {
  const std::size_t n = input.size() <= kBothSetsLimit ? input.size() : kNoiseSample;
  return n > 0 && looks_like_noise(input.data(), static_cast<int>(n));
}

int trial_set(const Trial& t) {
  if (t.decided >= 0) return t.decided;
  return t.size[PACK_SET_SMALL] <= t.size[PACK_SET_LARGE] ? PACK_SET_SMALL : PACK_SET_LARGE;
}

bool uncertain(const Trial& t) {
  if (t.decided >= 0) return false;
  const auto lo = static_cast<double>(std::min(t.size[0], t.size[1]));
  const auto hi = static_cast<double>(std::max(t.size[0], t.size[1]));
  return hi <= lo * (1 + kUncertain);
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
  } else {
    const Trial t = trial(input, seed, level < kHigherLevel);
    sets = {trial_set(t)};
    if (level >= kHigherLevel && uncertain(t)) sets.push_back(1 - sets[0]);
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
    const int set = !automatic ? options.set
                    : noise_ahead(ahead)
                        ? PACK_SET_LARGE
                        : trial_set(trial(ahead, seed, options.level < kHigherLevel));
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
