// Stream encoder.
//
// One pass over the input, in rounds. Each round:
//   1. refill: the input buffer is topped up; when it slides, every holder
//      of a buffer position (this driver, the match finder, the parser's
//      kept matches) moves down with it, here and nowhere else;
//   2. a stretch that follows a stored block, still looks like noise and
//      repeats nothing in the window goes out stored at once, without
//      planning (send_raw);
//   3. plan: prices are taken from the models as they stand and the parser
//      plans the next block plus a look-ahead (its last token may run on);
//   4. emit: the planned tokens are written until the block's end, or until
//      so many tokens went out that the adaptive code may have drifted away
//      from the prices the plan used; the next round plans again from
//      there. At check points of the large set the plan decides on a
//      stored block and its length (stored_length) and, far from one, on a
//      reset that makes a check point at once (reset_pays, then
//      stored_length over the stretch). A check point is planned over the
//      longest stored block only when the usual plan, continued by a quick
//      path of matches and literals, leaves room for one to pay
//      (stored_may_pay): mostly it does not, and the long plan was a good
//      part of the planning time.
// The token budget of a plan follows the code's inertia: the tree is a
// Huffman tree over the last (at most 512) tokens, so right after a reset a
// few tokens reshape it while later it moves by about 1/545 a token. The
// lazy level (extend_plan) plans only forward: it keeps what a round left
// unwritten and, once the code has settled, writes whole blocks.
#include "encoder/stream_encoder.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "encoder/lazy_parser.h"
#include "encoder/optimal_parser.h"
#include "encoder/token_emitter.h"

namespace csdkit {

namespace {

// Planned beyond the emitted block, so that the tokens written last were
// weighed against what follows them; a token may run past the plan's end
// (the parser lets it), so the block edge hides no long phrase or match.
constexpr int kLookAhead = 48;
constexpr std::int32_t kBufferCapacity = 1 << 18;

// A stored block costs its flag bit and 11-bit count and wipes the phrase
// table and the token code: it must beat the bits the plan would spend by
// its header, 1/256 of its bits, and kStoredWipeBits for the wipe, unless
// the models are fresh anyway or the stream has been noise so far (fewer
// than one match or phrase token in kNoiseTokensPerHit: nothing in the
// table is worth keeping). The plan's prices are taken as they are once the
// code has seen kSettledHistory tokens of such a stream; otherwise each
// step costs at most what a settled code would spend on it: the
// information of its token among a 512-token history in which every token
// also counts once, plus kTokenSlack for a Huffman code's rounding.
constexpr std::uint32_t kStoredHeaderBits = 12;
constexpr std::uint32_t kStoredMarginShift = 8;
constexpr double kStoredWipeBits = 100;
constexpr double kTokenSlack = 0.05;
constexpr int kSettledHistory = HISTORY_SIZE / 2;
constexpr std::uint64_t kNoiseTokensPerHit = 300;
// A reset pays ahead of a stretch of at least kResetMinBytes (looked for
// over the next kResetLookBytes) priced above 8 bits a byte by 1/16 and
// kResetExtraBits; it is considered only kResetMinRunLeft tokens or more
// before the next check point, only after a token dearer than its bytes
// raw, and only when a stored block of kResetMinBytes or more would follow.
constexpr int kResetMinBytes = 1024;
constexpr int kResetLookBytes = 4096;
constexpr std::uint32_t kResetMarginShift = 4;
constexpr std::uint32_t kResetExtraBits = 64;
constexpr unsigned kResetMinRunLeft = 32;
// A reset judged not to pay is not judged again for this many tokens: in a
// stretch of tokens dearer than their bytes each one judged it again, each
// time over the longest stored block (on one archive of object files, three
// steps judged per byte packed), and never with a different answer on the
// files measured.
constexpr unsigned kResetRetryTokens = 16;
// Order-0 entropy above this many bits a byte: noise, as far as a stored
// block can tell.
constexpr double kNoiseBitsPerByte = 7.7;
// Noise after a stored block is looked up in the window at every
// kRawProbeStep-th position (kRawProbeDepth candidates) before it goes out
// stored unplanned; a match of kRawProbeLength bytes sends it to the plan.
constexpr int kRawProbeStep = 16;
constexpr int kRawProbeDepth = 4;
constexpr int kRawProbeLength = 8;
// Tokens per plan: (33 + tokens in the code's history) >> drift_shift, at
// least kMinPlanTokens.
constexpr int kMinPlanTokens = 4;

constexpr int kAnyAge = 1 << 30;

// Per level: match candidates per position, the length taken outright,
// phrase candidates per chain, every match length or only class ends, the
// age of kept phrase candidates, pruning, the token length below which the
// lazy parser looks a position further; the most bytes written per plan,
// how soon the code drifts (the optimal parser's plans), and whether the
// lazy parser plans. Level 1 is lazy. Its deeper searches cost little
// beside the search calls themselves: 32 match and 16 phrase candidates
// took 3% more instructions than 16 and 8 on a sample of the benchmark
// corpus, for streams 0.7% smaller there and 0.45% on a set of everyday
// files; looking a position further only before tokens under 8 bytes saved
// 8% of the instructions for streams 0.3% larger.
constexpr LevelParams kLevels[9] = {
    {{32, 32, 16, false, 0, false, 8}, 2048, 2, true},  // 1
    {{4, 9, 8, false, kAnyAge, false}, 2048, 3},        // 2
    {{6, 10, 10, false, kAnyAge, false}, 1024, 3},      // 3
    {{8, 10, 12, false, kAnyAge, false}, 1024, 3},      // 4
    {{10, 11, 14, false, kAnyAge, false}, 1024, 4},     // 5
    {{12, 40, 48, false, kAnyAge, true}, 1024, 4},      // 6
    {{16, 48, 24, false, 256, false}, 1024, 4},         // 7
    {{32, 64, 32, true, 256, false}, 1024, 4},          // 8
    {{48, 153, 48, true, 0, false}, 1024, 5},           // 9
};

// The optimal parser at its lightest (level 1's settings before level 1
// was lazy): the quick trial that picks the set packs with it, and the
// levels above 1 try it on short inputs beside the lower levels' own.
constexpr LevelParams kLightParams = {{3, 8, 6, false, kAnyAge, false}, 2048, 2};

// Bits and bytes of the planned steps from step s over about `want` bytes;
// starts[i] is where step i begins.
struct Stretch {
  std::uint32_t bits;
  int bytes;
};

// The token a planned step is written as and its extra bits, in the models
// as they stand.
struct Coded {
  int token;
  int extra;
};

Coded coded_as(const Models& m, const Step& step, const std::uint8_t* at) {
  const PhraseTable& t = m.phrases;
  switch (step.kind) {
    case literal: {
      const int k = m.bytes.byte_class_of_rank[m.bytes.byte_to_rank[at[0]]];
      return {TOKEN_LITERAL + k, m.bytes.byte_class_bits[k]};
    }
    case match: {
      const int d = distance_class_of(m.params, step.arg);
      const int l = length_class_of(step.length);
      return {TOKEN_MATCH + 4 * d + l, m.params.distance_class_bits[d] + length_class_bits[l]};
    }
    case phrase: {
      const int k = phrase_rank_class(t, t.entry_to_rank[step.arg]);
      return {TOKEN_PHRASE + k, t.phrase_class_bits[k]};
    }
    default: {
      const int k = t.pair_class_of_rank[t.entry_to_rank[step.arg]];
      return {TOKEN_PAIR + k, t.pair_class_bits[k]};
    }
  }
}

Stretch price_ahead(const std::vector<Step>& steps, const std::vector<int>& starts, std::size_t s,
                    int want) {
  auto end =
      std::lower_bound(starts.begin() + static_cast<long>(s), starts.end(), starts[s] + want);
  if (end == starts.end()) --end;
  auto e = static_cast<std::size_t>(end - starts.begin());
  return {steps[e].cost - steps[s].cost, starts[e] - starts[s]};
}

bool reset_pays(const Stretch& st) {
  const auto raw = static_cast<std::uint32_t>(8 * st.bytes);
  return st.bytes >= kResetMinBytes && st.bits > raw + (raw >> kResetMarginShift) + kResetExtraBits;
}

}  // namespace

bool looks_like_noise(const std::uint8_t* data, int n) {
  int count[256] = {};
  for (int i = 0; i < n; ++i) ++count[data[i]];
  double bits = 0;
  for (int c : count)
    if (c) bits -= c * std::log2(static_cast<double>(c) / n);
  return bits > kNoiseBitsPerByte * n;
}

namespace {

class Encoder {
 public:
  Encoder(ByteSource& source, ByteSink& sink, std::uint32_t seed, int mode_bit,
          const LevelParams& lp, const PackOptions& options, PackStats& stats)
      : lp_(lp),
        options_(options),
        stats_(stats),
        bits_(sink, seed),
        emitter_(bits_, mode_bit),
        input_(source, kBufferCapacity),
        table_(emitter_.models().phrases) {}

  void run();

 private:
  std::int32_t refill();
  bool send_raw(std::int32_t avail);
  void plan(std::int32_t avail);
  void plan_over(std::int32_t avail, bool judge);
  void extend_plan(std::int32_t avail);
  void index_starts();
  bool settled() const;
  void emit_plan();
  int token_budget() const;
  int reach(int tokens) const;
  bool emit(const Step& step, std::int32_t p);
  void patch(std::int32_t p, int length);
  int stored_length(std::size_t s, std::int32_t p, int want);
  bool stored_may_pay();
  bool noise_so_far() const;
  double stored_need(int bytes) const;
  void stored(std::int32_t p, int count);
  void reset();
  void report() const;

  const LevelParams& lp_;
  const PackOptions& options_;
  PackStats& stats_;
  BitWriter bits_;
  TokenEmitter emitter_;
  InputBuffer input_;
  ParseTools tools_;
  OptimalParser parser_;
  LazyParser lazy_;  // instead, at the lazy level
  std::vector<Step> steps_;
  std::vector<Step> patch_steps_;
  std::vector<Step> quick_steps_;
  std::vector<int> starts_;
  std::vector<Coded> coded_;
  const PhraseTable& table_;
  std::int32_t pos_ = 0;         // next input position to write
  std::int32_t emit_end_ = 0;    // the plan is written up to here
  std::int32_t plan_end_ = 0;    // and covers up to here
  bool raw_next_ = false;        // the last round ended in a stored block
  std::uint64_t bytes_out_ = 0;  // bytes and tokens written through plans
  std::uint64_t tokens_out_ = 0;
  std::uint64_t hits_ = 0;            // match and phrase tokens written
  std::uint64_t reset_check_at_ = 0;  // no reset judged before this token
  // The lazy level keeps its plan: the next step to write is
  // steps_[next_step_], at next_at_ (-1: the plan no longer fits pos_).
  std::size_t next_step_ = 0;
  std::int32_t next_at_ = -1;
};

// Tops up the input; returns the bytes available from pos_. A plan sees a
// whole match (MAX_MATCH_LENGTH) past its last position unless the input
// ends there.
std::int32_t Encoder::refill() {
  const std::int32_t want = std::max(lp_.block, STORED_BLOCK_MAX) + kLookAhead + MAX_MATCH_LENGTH;
  const std::int32_t delta = input_.fill(pos_, want);
  if (delta) {
    pos_ -= delta;
    next_at_ -= delta;
    tools_.finder.slide(delta);
    parser_.slide(delta);
  }
  return input_.end() - pos_;
}

void Encoder::report() const {
  if (options_.progress) options_.progress(input_.offset() + static_cast<std::uint64_t>(pos_));
}

void Encoder::stored(std::int32_t p, int count) {
  emitter_.stored_block(input_.data() + p, count);
  tools_.index.clear();
  ++stats_.stored_blocks;
  stats_.stored_bytes += static_cast<std::uint64_t>(count);
}

void Encoder::reset() {
  emitter_.reset();
  tools_.index.clear();
  ++stats_.resets;
}

// Noise right after noise goes out stored without planning; its positions
// still enter the match finder. False when the next bytes do not look like
// noise (or are too few to judge before the end), or when they repeat what
// the window holds: noise seen before packs as matches, and the plan
// decides (sampled every kRawProbeStep positions, a match of
// kRawProbeLength bytes or more; noise that never repeats has none).
bool Encoder::send_raw(std::int32_t avail) {
  if (avail < STORED_BLOCK_MAX && !input_.at_eof()) return false;
  const int count = std::min(avail, STORED_BLOCK_MAX);
  const std::uint8_t* base = input_.data();
  if (!looks_like_noise(base + pos_, count)) return false;
  tools_.finder.enter_until(base, pos_ + count, input_.end());
  const int window = emitter_.window_size();
  for (std::int32_t p = pos_; p + kRawProbeLength <= pos_ + count; p += kRawProbeStep) {
    Match found[4];
    const int n = tools_.finder.find(base, p, std::min(window, p), kRawProbeLength, kRawProbeDepth,
                                     kRawProbeLength, emitter_.models().params, found);
    if (n > 0 && found[n - 1].length >= kRawProbeLength) return false;
  }
  stored(pos_, count);
  pos_ += count;
  return true;
}

// The bytes that `tokens` tokens are likely to cover, judged from the
// stream so far.
int Encoder::reach(int tokens) const {
  const std::uint64_t per = (bytes_out_ + 64) / (tokens_out_ + 16);
  return static_cast<int>(
      std::min<std::uint64_t>(per * static_cast<std::uint64_t>(tokens) + 32, 1 << 16));
}

void Encoder::plan(std::int32_t avail) {
  if (lp_.lazy) {
    extend_plan(avail);
    return;
  }
  // A check point of the large set is judged over the longest stored block,
  // unless a plan of the usual length already rules a stored block out.
  const bool check = emitter_.large() && emitter_.at_check_point();
  if (check && !raw_next_) {
    plan_over(avail, false);
    if (!stored_may_pay()) return;
  }
  plan_over(avail, raw_next_ || check);
}

// Plans from pos_ over the usual block, or over the longest stored block
// when judging one.
void Encoder::plan_over(std::int32_t avail, bool judge) {
  const int block = judge ? STORED_BLOCK_MAX : std::min(lp_.block, reach(token_budget()));
  const int plan_len = std::min(avail, block + kLookAhead);
  const bool to_end = input_.at_eof() && plan_len == avail;
  emit_end_ = pos_ + (to_end ? plan_len : std::min(plan_len, block));
  plan_end_ = pos_ + plan_len;
  tools_.prices.refresh(emitter_.models());
  parser_.plan({input_.data(), pos_, plan_len, input_.end(), emitter_.window_size()},
               emitter_.models(), tools_, lp_.parse, steps_);
  index_starts();
}

// starts_[i]: where step i begins, counted from pos_.
void Encoder::index_starts() {
  starts_.resize(steps_.size());
  for (std::size_t i = 0, at = 0; i < steps_.size(); at += steps_[i++].length)
    starts_[i] = static_cast<int>(at);
}

// The lazy level's plan: the steps not yet written, extended to reach a
// block past pos_ (at a check point of the large set, the longest stored
// block, so that it can be judged), plus the look-ahead. Only the new steps
// see the refreshed prices. While the token code is young (after the
// stream's start, a reset or a stored block) a few tokens reshape it, so
// the blocks are as short as the optimal parser's and what the budget
// leaves unwritten is planned again; a settled code drifts so slowly that
// the steps planned are written whole.
void Encoder::extend_plan(std::int32_t avail) {
  plan_end_ = pos_;
  if (next_at_ == pos_) {
    steps_.erase(steps_.begin(), steps_.begin() + static_cast<long>(next_step_));
    const std::uint32_t written = steps_.front().cost;
    for (Step& step : steps_) {
      step.cost -= written;
      plan_end_ += step.length;
    }
  } else {
    steps_.clear();
  }
  const int block = settled() ? lp_.block : std::min(lp_.block, reach(token_budget()));
  const bool judge = emitter_.large() && emitter_.at_check_point();
  const int want = std::min(avail, std::max(block, judge ? STORED_BLOCK_MAX : 0) + kLookAhead);
  if (plan_end_ < pos_ + want) {
    tools_.prices.refresh(emitter_.models());
    lazy_.extend(
        {input_.data(), plan_end_, pos_ + want - plan_end_, input_.end(), emitter_.window_size()},
        emitter_.models(), tools_, lp_.parse, steps_);
  }
  index_starts();
  plan_end_ = pos_ + starts_.back();
  const bool to_end = input_.at_eof() && want == avail;
  emit_end_ = to_end ? plan_end_ : std::min(pos_ + block, plan_end_);
}

// The token code has a full history: it moves by about 1/545 a token.
bool Encoder::settled() const {
  return emitter_.code_history() >= HISTORY_SIZE;
}

int Encoder::token_budget() const {
  return std::max(kMinPlanTokens, (TOKEN_COUNT + emitter_.code_history()) >> lp_.drift_shift);
}

// Writes the plan from pos_ up to emit_end_, the token budget, or a stored
// block, whichever comes first.
void Encoder::emit_plan() {
  const bool large = emitter_.large();
  // Once the code has settled, the lazy level writes its plan up to the
  // block's end and keeps the steps left, not planning them again.
  const int budget = lp_.lazy && settled() ? INT_MAX : token_budget();
  raw_next_ = false;
  std::int32_t p = pos_;
  std::size_t s = 0;
  int written = 0;
  // The steps left still fit the models (the lazy level keeps them): not
  // after a stored block or a reset, whose models are fresh, nor when the
  // budget ran out (the code has moved away from their prices).
  bool kept = true;
  while (p < emit_end_ && written < budget) {
    if (large && emitter_.at_check_point()) {
      // Too short a plan to judge a stored block: plan again from here.
      if (plan_end_ - p < std::min<std::int32_t>(STORED_BLOCK_MAX, input_.end() - p) && p > pos_)
        break;
      const int count = stored_length(s, p, std::min(STORED_BLOCK_MAX, plan_end_ - p));
      if (count > 0) {
        stored(p, count);
        p += count;
        raw_next_ = true;
        kept = false;
        break;
      }
    } else if (large && emitter_.run() + kResetMinRunLeft < RUN_LENGTH &&
               tokens_out_ + static_cast<std::uint64_t>(written) >= reset_check_at_ &&
               steps_[s + 1].cost - steps_[s].cost > 8u * steps_[s].length &&
               reset_pays(
                   price_ahead(steps_, starts_, s, std::min(kResetLookBytes, plan_end_ - p)))) {
      if (stored_length(s, p, std::min(STORED_BLOCK_MAX, plan_end_ - p)) >= kResetMinBytes) {
        reset();
        kept = false;
        continue;  // a check point now: the stretch can go out stored
      }
      reset_check_at_ = tokens_out_ + static_cast<std::uint64_t>(written + kResetRetryTokens);
    }
    const Step& step = steps_[s];
    if (!emit(step, p)) patch(p, step.length);
    p += step.length;
    ++s;
    ++written;
  }
  bytes_out_ += static_cast<std::uint64_t>(p - pos_);
  tokens_out_ += static_cast<std::uint64_t>(written);
  next_step_ = s;
  next_at_ = kept && written < budget ? p : -1;
  pos_ = p;
}

// The bytes from p (step s, the plan covering `want` bytes from there) that
// a stored block should hold; 0 for none. The plan's prices come from the
// token code as it stands, which right after a reset or a stored block is
// the flat initial code, a few bits dearer per token than the code a few
// dozen tokens will have made of it: priced so, stretches that pack well
// enough looked like noise, and one stored block led to the next. Each step
// is priced instead at the lesser of its planned price and what a code
// settled on the stretch's tokens would spend on it (a stream of noise
// keeps the planned prices once its code has settled: they are right, and
// a few tenths of a bit under the settled estimate). The block holds the
// prefix of the stretch where raw bytes win by most (it ends where packable
// bytes begin), if they win by enough.
int Encoder::stored_length(std::size_t s, std::int32_t p, int want) {
  const Models& m = emitter_.models();
  auto end =
      std::lower_bound(starts_.begin() + static_cast<long>(s), starts_.end(), starts_[s] + want);
  if (end == starts_.end()) --end;
  const auto e = static_cast<std::size_t>(end - starts_.begin());
  if (e <= s) return 0;
  int count[TOKEN_COUNT] = {};
  coded_.resize(e - s);
  for (std::size_t k = s; k < e; ++k) {
    coded_[k - s] = coded_as(m, steps_[k], input_.data() + p + (starts_[k] - starts_[s]));
    ++count[coded_[k - s].token];
  }
  const double tokens = static_cast<double>(e - s);
  const bool settled_code = noise_so_far() && emitter_.code_history() >= kSettledHistory;
  // The settled code's word length for each token that occurs.
  double word[TOKEN_COUNT];
  for (int t = 0; t < TOKEN_COUNT; ++t)
    if (count[t])
      word[t] = std::log2((HISTORY_SIZE + TOKEN_COUNT) / (1 + HISTORY_SIZE * count[t] / tokens));
  double gain = 0;
  double best = 0;
  int best_bytes = 0;
  for (std::size_t k = s; k < e; ++k) {
    const int bytes = starts_[k + 1] - starts_[s];
    if (bytes > STORED_BLOCK_MAX) break;
    const Coded& c = coded_[k - s];
    const double settled = c.extra + word[c.token] + kTokenSlack;
    const double planned = steps_[k + 1].cost - steps_[k].cost;
    gain += (settled_code ? planned : std::min(settled, planned)) - 8.0 * steps_[k].length;
    if (gain > best) {
      best = gain;
      best_bytes = bytes;
    }
  }
  return best > stored_need(best_bytes) ? best_bytes : 0;
}

// The stream has been noise so far: fewer than one match or phrase token in
// kNoiseTokensPerHit, nothing in the phrase table worth keeping.
bool Encoder::noise_so_far() const {
  return hits_ * kNoiseTokensPerHit < tokens_out_;
}

// The bits a stored block of `bytes` must save over the plan to pay: its
// header, the wipe of the models (unless they are fresh or the stream has
// been noise), and 1/2^kStoredMarginShift of its raw bits.
double Encoder::stored_need(int bytes) const {
  const double wipe = emitter_.code_history() > 0 && !noise_so_far() ? kStoredWipeBits : 0;
  return kStoredHeaderBits + wipe + 8.0 * bytes / (1 << kStoredMarginShift);
}

// False when no stored block from pos_ can pay, judged from the plan just
// made: the bits a stored block saves are at most what the plan prices its
// bytes at, and past the plan's end at most what a quick path of matches
// and literals costs. Any prefix that might pay calls for a plan over the
// longest stored block.
bool Encoder::stored_may_pay() {
  auto pays = [this](double bits, int bytes) { return bits - 8.0 * bytes > stored_need(bytes); };
  const int limit = std::min<std::int32_t>(STORED_BLOCK_MAX, input_.end() - pos_);
  std::size_t k = 0;
  for (; k + 1 < steps_.size(); ++k) {
    if (starts_[k + 1] > limit) return false;
    if (pays(steps_[k + 1].cost, starts_[k + 1])) return true;
  }
  const int planned = starts_[k];
  if (planned >= limit) return false;
  parser_.quick_path(
      {input_.data(), pos_ + planned, limit - planned, input_.end(), emitter_.window_size(), true},
      emitter_.models(), tools_, lp_.parse, quick_steps_);
  int bytes = planned;
  for (std::size_t q = 0; q + 1 < quick_steps_.size(); ++q) {
    bytes += quick_steps_[q].length;
    if (pays(steps_[k].cost + quick_steps_[q + 1].cost, bytes)) return true;
  }
  return false;
}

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
      ++hits_;
      stored = emitter_.match(step.arg, step.length, at);
      ++stats_.matches;
      break;
    case phrase:
      if (!PhraseIndex::holds(table_, step.arg, at, step.length)) return false;
      ++hits_;
      stored = emitter_.phrase(step.arg, at);
      ++stats_.phrases;
      break;
    default:
      if (!PhraseIndex::holds(table_, step.arg, at, 2)) return false;
      stored = emitter_.pair(step.arg, at);
      ++stats_.pairs;
      break;
  }
  if (stored >= 0) tools_.index.on_store(table_, stored);
  return true;
}

// The bytes [p, p + length) of a step that can no longer be written: plan
// them again on their own, with the table as it is now.
void Encoder::patch(std::int32_t p, int length) {
  const ParseInput in{input_.data(), p, length, input_.end(), emitter_.window_size(), true};
  if (lp_.lazy) {
    patch_steps_.clear();
    lazy_.extend(in, emitter_.models(), tools_, lp_.parse, patch_steps_);
  } else {
    parser_.plan(in, emitter_.models(), tools_, lp_.parse, patch_steps_);
  }
  for (std::size_t s = 0; s + 1 < patch_steps_.size(); ++s) {
    const Step& step = patch_steps_[s];
    if (!emit(step, p))
      for (int k = 0; k < step.length; ++k) emit({literal, 1, 0, 0}, p + k);
    p += step.length;
  }
}

void Encoder::run() {
  for (;;) {
    const std::int32_t avail = refill();
    if (avail == 0) break;
    if (!(raw_next_ && send_raw(avail))) {
      plan(avail);
      emit_plan();
    }
    report();
  }
  emitter_.end();
  stats_.output_bytes = bits_.bits_written() / 8;
  stats_.input_bytes = input_.offset() + static_cast<std::uint64_t>(pos_);
}

}  // namespace

const LevelParams& level_params(int level) {
  return kLevels[std::clamp(level, 1, 9) - 1];
}

const LevelParams& light_params() {
  return kLightParams;
}

void encode_stream(ByteSource& source, ByteSink& sink, std::uint32_t seed, int mode_bit,
                   const LevelParams& params, const PackOptions& options, PackStats& stats) {
  Encoder(source, sink, seed, mode_bit, params, options, stats).run();
}

void encode_stream(ByteSource& source, ByteSink& sink, std::uint32_t seed, int mode_bit, int level,
                   const PackOptions& options, PackStats& stats) {
  encode_stream(source, sink, seed, mode_bit, level_params(level), options, stats);
}

}  // namespace csdkit
