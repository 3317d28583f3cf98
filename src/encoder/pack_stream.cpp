// pack_with: one pack of an Encoder, and the choice of the set and of the
// settings by measurement.
//
// An input is packed as one or more attempts (a parameter set and a level's
// settings each) and the smallest stream is written; ties go to the first
// attempt. Which attempts:
//   - sets: the forced one; at level 1 (kFastLevel), which aims at speed,
//     the large set (asked_set): no trial and no second attempt; else the
//     large set for noise (noise_ahead);
//     else both, for an input that ends within kBothSetsLimit; else, below
//     the higher levels, the large set unless the small one packs a short
//     trial sample (the first kShortTrialSize bytes, with the optimal
//     parser's lightest settings, both sets on two threads) smaller by
//     kSmallLead (base_set); at the higher levels the set that packs a
//     trial sample of kTrialSize bytes smaller, and both when the two
//     trial streams are within kUncertain of each other;
//   - settings: the level's own; at the higher levels (7..9) level 6's too,
//     with the set level 6 takes, so none of them is ever larger than -6;
//     for an input of at most kAllLevelsLimit bytes, every lower level's
//     too, so the levels are ordered on it, and above level 1 the lightest
//     optimal settings as well, tried before level 1's own.
// More than one attempt needs the whole input in memory: up to kHoldLimit
// bytes at the higher levels, kBothSetsLimit below. A longer input is
// packed once, with the set from the trial, from the bytes read ahead and
// on from the source, in bounded memory. With two threads, trials and
// attempts are shared between the caller's thread and a second one; every
// callback (read, write, progress) runs on the caller's. The choices and
// the stream do not depend on the thread count.
//
// Progress counts the input bytes each attempt's parser has consumed; with
// several attempts the caller hears their mean. When a pack fails on one
// thread (a callback threw, memory ran out), the other stops at its next
// round: each attempt's progress hook asks whether to go on.
#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <thread>
#include <vector>

#include "encoder/encoder_state.h"
#include "encoder/stream_encoder.h"
#include "model/stream_abort.h"

namespace csdkit {

namespace {

constexpr std::size_t kBothSetsLimit = 1 << 18;
constexpr std::size_t kAllLevelsLimit = 1 << 14;
constexpr std::size_t kHoldLimit = std::size_t{64} << 20;
constexpr std::size_t kTrialSize = 256 << 10;
constexpr int kFastLevel = 1;
constexpr int kHigherLevel = 7;  // from here: level 6's settings too, both sets when unsure
constexpr int kBaseLevel = 6;
constexpr double kUncertain = 0.015;
// Bytes looked at for noise before a trial.
constexpr std::size_t kNoiseSample = 64 << 10;
// Below the higher levels: a trial of the first kShortTrialSize bytes, and
// the small set only when it packs them smaller by kSmallLead.
constexpr std::size_t kShortTrialSize = 64 << 10;
constexpr double kSmallLead = 0.015;

// What threw, for the detail of an aborted pack.
struct Thrown {
  const char* by = nullptr;
};

class CallbackSource final : public ByteSource {
 public:
  CallbackSource(const ReadCallback& read, Thrown& thrown) : read_(read), thrown_(thrown) {}
  long read(std::uint8_t* buffer, std::size_t size) override {
    try {
      return read_(buffer, size);
    } catch (...) {
      thrown_.by = "the read callback threw an exception";
      throw;
    }
  }

 private:
  const ReadCallback& read_;
  Thrown& thrown_;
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
  CallbackSink(const WriteCallback& write, Thrown& thrown) : write_(write), thrown_(thrown) {}
  bool write(const std::uint8_t* data, std::size_t size) override {
    try {
      return write_(data, size);
    } catch (...) {
      thrown_.by = "the write callback threw an exception";
      throw;
    }
  }

 private:
  const WriteCallback& write_;
  Thrown& thrown_;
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

// Thrown inside an attempt that stops because the other thread failed.
struct Stopped {};

// Two workers for one piece of work: work(0) on this thread and work(1) on
// a second when the encoder has two threads and one can be started, else
// work(1) after work(0) here. Once both have ended, rethrows the first
// failure (a worker that merely stopped because the other failed does not
// count); `stop` is raised as soon as one fails.
template <class Work>
void on_two_threads(EncoderState& s, std::atomic<bool>& stop, Work&& work) {
  std::exception_ptr failure[2];
  auto guarded = [&](int worker) {
    try {
      work(worker);
    } catch (const Stopped&) {
    } catch (...) {
      failure[worker] = std::current_exception();
      stop = true;
    }
  };
  std::thread helper;
  if (s.options.threads == 2 && s.start_thread(helper, [&] { guarded(1); })) {
    s.threads_used = 2;
    guarded(0);
    helper.join();
  } else {
    guarded(0);
    if (!stop) guarded(1);
  }
  for (auto& f : failure)
    if (f) std::rethrow_exception(f);
}

struct Attempt {
  PackSet set;
  const LevelParams* params;
  std::vector<std::uint8_t> stream;
  PackStats stats;
};

// Stream sizes of the trial sample in the small and the large set.
struct Trial {
  std::size_t size[2];
};

// Packs the first `length` bytes of the input with the lightest optimal
// settings in both sets, one on each worker.
Trial trial(EncoderState& s, const std::vector<std::uint8_t>& input, std::uint32_t seed,
            std::size_t length) {
  const std::vector<std::uint8_t> sample(
      input.begin(), input.begin() + static_cast<long>(std::min(input.size(), length)));
  Trial t{};
  std::atomic<bool> stop{false};
  on_two_threads(s, stop, [&](int set) {
    PrefixedSource source(sample, nullptr);
    NullSink sink;
    PackStats stats;
    encode_stream(source, sink, seed, set, light_params(), PackOptions{}, stats);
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

PackSet trial_set(const Trial& t) {
  return t.size[0] <= t.size[1] ? PackSet::small : PackSet::large;
}

PackSet other(PackSet set) {
  return set == PackSet::small ? PackSet::large : PackSet::small;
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
PackSet base_set(EncoderState& s, const std::vector<std::uint8_t>& input, std::uint32_t seed) {
  if (noise_ahead(input)) return PackSet::large;
  const Trial t = trial(s, input, seed, kShortTrialSize);
  return static_cast<double>(t.size[1]) >= static_cast<double>(t.size[0]) * (1 + kSmallLead)
             ? PackSet::small
             : PackSet::large;
}

// The set asked for: the forced one, the large one at level 1, else
// automatic. Level 1 aims at speed: a trial or a second attempt cost it a
// tenth of its time on the benchmark corpus and near a quarter on a set of
// everyday files (most of them short, and packed in both sets), for
// streams 0.2% smaller on the latter and no smaller on the former.
PackSet asked_set(const PackOptions& options) {
  return options.set == PackSet::automatic && options.level == kFastLevel ? PackSet::large
                                                                          : options.set;
}

// The attempts for a whole input held in memory, dearest first.
std::vector<Attempt> attempts_for(EncoderState& s, const std::vector<std::uint8_t>& input,
                                  std::uint32_t seed) {
  const PackOptions& options = s.options;
  const int level = options.level;
  const PackSet asked = asked_set(options);
  std::vector<PackSet> sets;
  if (asked != PackSet::automatic) {
    sets = {asked};
  } else if (noise_ahead(input)) {
    sets = {PackSet::large};
  } else if (input.size() <= kBothSetsLimit) {
    sets = {PackSet::small, PackSet::large};
  } else if (level < kHigherLevel) {
    sets = {base_set(s, input, seed)};
  } else {
    // The level's own settings with the set(s) of a full trial; level 6's
    // with the set level 6 takes, so that the result is never larger.
    const Trial t = trial(s, input, seed, kTrialSize);
    sets = {trial_set(t)};
    if (uncertain(t)) sets.push_back(other(sets[0]));
    std::vector<Attempt> out;
    for (PackSet set : sets) out.push_back({set, &level_params(level), {}, {}});
    out.push_back({base_set(s, input, seed), &level_params(kBaseLevel), {}, {}});
    return out;
  }
  std::vector<const LevelParams*> settings = {&level_params(level)};
  if (input.size() <= kAllLevelsLimit) {
    for (int l = level - 1; l > kFastLevel; --l) settings.push_back(&level_params(l));
    // Level 1's lazy settings, after the lightest optimal ones: the streams
    // of the levels above stay what the optimal settings make of a short
    // input unless level 1's is smaller.
    if (level > kFastLevel) {
      settings.push_back(&light_params());
      settings.push_back(&level_params(kFastLevel));
    }
  } else if (level >= kHigherLevel) {
    settings.push_back(&level_params(kBaseLevel));
  }
  std::vector<Attempt> out;
  for (const LevelParams* p : settings)
    for (PackSet set : sets) out.push_back({set, p, {}, {}});
  return out;
}

// The caller's progress: each attempt's count of bytes packed, and their
// mean told on the caller's thread whenever it has grown.
class Progress {
 public:
  Progress(const ProgressCallback& tell, std::size_t attempts, Thrown& thrown)
      : tell_(tell), packed_(attempts), thrown_(thrown) {}

  // From attempt `i`, on any thread.
  void packed(std::size_t i, std::uint64_t bytes) {
    packed_[i] = bytes;
    if (std::this_thread::get_id() == caller_) tell();
  }
  // The last call: the whole input.
  void finish(std::uint64_t total) {
    if (total > told_ || told_ == 0) say(total);
  }

 private:
  void tell() {
    std::uint64_t sum = 0;
    for (const auto& p : packed_) sum += p;
    const std::uint64_t mean = sum / packed_.size();
    if (mean > told_) say(mean);
  }
  void say(std::uint64_t bytes) {
    told_ = bytes;
    if (!tell_) return;
    try {
      tell_(bytes);
    } catch (...) {
      thrown_.by = "the progress callback threw an exception";
      throw;
    }
  }

  const ProgressCallback& tell_;
  std::vector<std::atomic<std::uint64_t>> packed_;
  Thrown& thrown_;
  const std::thread::id caller_ = std::this_thread::get_id();
  std::uint64_t told_ = 0;
};

// Packs every attempt of `input`; with several, the two workers take them
// in turn.
void run_attempts(EncoderState& s, std::vector<Attempt>& attempts,
                  const std::vector<std::uint8_t>& input, std::uint32_t seed, Progress& progress) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  auto work = [&](int) {
    for (std::size_t i; !stop && (i = next.fetch_add(1)) < attempts.size();) {
      Attempt& a = attempts[i];
      PackOptions own;
      own.progress = [&, i](std::uint64_t bytes) {
        if (stop) throw Stopped{};
        progress.packed(i, bytes);
      };
      PrefixedSource source(input, nullptr);
      VectorSink sink(a.stream);
      a.stats.set = a.set;
      encode_stream(source, sink, seed, static_cast<int>(a.set), *a.params, own, a.stats);
    }
  };
  if (attempts.size() > 1)
    on_two_threads(s, stop, work);
  else
    work(0);
}

void run(EncoderState& s, const ReadCallback& read, const WriteCallback& write, std::uint32_t seed,
         PackStats& stats, Thrown& thrown) {
  const PackOptions& options = s.options;
  CallbackSource source(read, thrown);
  CallbackSink sink(write, thrown);
  const PackSet asked = asked_set(options);
  const bool automatic = asked == PackSet::automatic;
  const std::size_t hold = options.level >= kHigherLevel ? kHoldLimit
                           : automatic                   ? std::max(kBothSetsLimit, kTrialSize)
                                                         : kAllLevelsLimit;
  std::vector<std::uint8_t>& ahead = s.ahead;
  ahead.clear();
  const bool ended = read_ahead(source, ahead, hold);
  if (!ended) {
    // Too long to hold: one attempt, streamed.
    const PackSet set = !automatic                     ? asked
                        : options.level < kHigherLevel ? base_set(s, ahead, seed)
                        : noise_ahead(ahead)           ? PackSet::large
                                             : trial_set(trial(s, ahead, seed, kTrialSize));
    PrefixedSource rest(ahead, &source);
    Progress progress(options.progress, 1, thrown);
    PackOptions own;
    own.progress = [&](std::uint64_t bytes) { progress.packed(0, bytes); };
    stats.set = set;
    encode_stream(rest, sink, seed, static_cast<int>(set), options.level, own, stats);
    progress.finish(stats.input_bytes);
    return;
  }
  std::vector<Attempt> attempts = attempts_for(s, ahead, seed);
  Progress progress(options.progress, attempts.size(), thrown);
  run_attempts(s, attempts, ahead, seed, progress);
  const Attempt* best = &attempts[0];
  for (const Attempt& a : attempts)
    if (a.stream.size() < best->stream.size()) best = &a;
  stats = best->stats;
  if (!sink.write(best->stream.data(), best->stream.size()))
    throw StreamAbort{Error::write_failed, "write failed"};
  progress.finish(ahead.size());
}

bool valid(const PackOptions& options) {
  return options.level >= 1 && options.level <= 9 &&
         (options.set == PackSet::automatic || options.set == PackSet::small ||
          options.set == PackSet::large) &&
         (options.threads == 1 || options.threads == 2);
}

}  // namespace

Error pack_with(EncoderState& s, const ReadCallback& read, const WriteCallback& write,
                std::uint32_t seed) {
  s.stats = PackStats{};
  s.error = Error::ok;
  s.detail = "";
  s.threads_used = 1;
  if (!valid(s.options)) {
    s.error = Error::bad_options;
    s.detail = "level outside 1..9, no such set, or a thread count other than 1 or 2";
    return s.error;
  }
  Thrown thrown;
  try {
    run(s, read, write, seed, s.stats, thrown);
  } catch (const StreamAbort& abort) {
    s.error = abort.code;
    s.detail = abort.cause;
  } catch (const std::bad_alloc&) {
    if (thrown.by) {
      s.error = Error::aborted;
      s.detail = thrown.by;
      throw;
    }
    s.error = Error::out_of_memory;
    s.detail = "out of memory";
  } catch (...) {
    s.error = Error::aborted;
    s.detail = thrown.by ? thrown.by : "a callback threw an exception";
    throw;
  }
  return s.error;
}

}  // namespace csdkit
