// Match finder.
#include "encoder/match_finder.h"

#include <algorithm>

#include "encoder/bytes.h"

namespace csdkit {

namespace {

constexpr std::int32_t kRingMask = (1 << MatchFinder::kRingBits) - 1;

}  // namespace

MatchFinder::Hold::Hold(MatchFinder& finder) : finder_(finder) {
  if (!finder_.thread_.joinable()) return;
  finder_.hold_.store(true);
  finder_.signal();
  while (!finder_.still_.load()) finder_.still_.wait(false);
}

MatchFinder::Hold::~Hold() {
  if (!finder_.thread_.joinable()) return;
  finder_.hold_.store(false);
  finder_.hold_.notify_all();
}

MatchFinder::MatchFinder()
    : answers_(std::size_t{1} << kAnswerBits, Answer{kNoTag, 0, {}}),
      head_(1u << kHashBits, -1),
      prev_(1u << kRingBits, -1) {}

MatchFinder::~MatchFinder() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  signal();
  hold_.notify_all();
  thread_.join();
}

void MatchFinder::clear() {
  std::fill(head_.begin(), head_.end(), -1);
  std::fill(prev_.begin(), prev_.end(), -1);
  for (Answer& a : answers_) a.tag = kNoTag;
  entered_ = 0;
  shift_ = 0;
  skip_until_ = 0;
  data_end_ = 0;
  at_end_ = false;
  done_ = 0;
  asked_ = 0;
  noted_ = 0;
  seen_done_ = 0;
}

void MatchFinder::insert(const std::uint8_t* base, std::int32_t pos) {
  std::uint32_t h = bytes::hash4(base + pos, kHashBits);
  prev_[static_cast<std::size_t>(pos & kRingMask)] = head_[h];
  head_[h] = pos;
}

int MatchFinder::search(const std::uint8_t* base, std::int32_t pos, int max_distance,
                        int max_length, int depth, int nice_length, const StreamParams& params,
                        Match out[4]) const {
  const std::uint8_t* cur = base + pos;
  int count = 0;
  int best = min_match_length - 1;
  int best_class = -1;
  std::int32_t cand = head_[bytes::hash4(cur, kHashBits)];
  // Candidates entered at or after pos come first in the chain: passed over.
  while (cand >= pos) {
    std::int32_t next = prev_[static_cast<std::size_t>(cand & kRingMask)];
    cand = next < cand ? next : -1;  // a stale link from an overwritten ring slot
  }
  while (cand >= 0 && depth > 0) {
    std::int32_t next = prev_[static_cast<std::size_t>(cand & kRingMask)];
    if (next >= cand) next = -1;
    int distance = pos - cand;
    if (distance > max_distance) break;
    --depth;
    const std::uint8_t* from = base + cand;
    if (from[best] == cur[best] && bytes::load32(from) == bytes::load32(cur)) {
      int len = bytes::common_length(from, cur, max_length);
      if (len > best) {
        best = len;
        int d = distance_class_of(params, static_cast<unsigned>(distance));
        Match m{static_cast<std::uint16_t>(distance), static_cast<std::uint16_t>(len)};
        if (d == best_class)
          out[count - 1] = m;
        else
          out[count++] = m;
        best_class = d;
        if (len >= nice_length || len >= max_length) break;
      }
    }
    cand = next;
  }
  return count;
}

int MatchFinder::find(const std::uint8_t* base, std::int32_t pos, int max_distance, int max_length,
                      int depth, int nice_length, const StreamParams& params, Match out[4]) {
  if (!thread_.joinable())
    return search(base, pos, max_distance, max_length, depth, nice_length, params, out);
  if (pos >= seen_done_) {
    seen_done_ = done_.load(std::memory_order_acquire);
    if (pos >= seen_done_) {
      // Not reached yet: wait for the thread, spinning a while first.
      note(pos, true);
      for (int spin = 0; pos >= (seen_done_ = done_.load(std::memory_order_acquire)); ++spin) {
        if (spin < 256) continue;
        waiting_.store(true);
        done_.wait(seen_done_);
        waiting_.store(false);
      }
    }
  }
  const std::uint32_t tag = tag_of(pos);
  const Answer& a = answers_[tag & ((1u << kAnswerBits) - 1)];
  if (a.tag == tag) {
    std::copy_n(a.matches, a.count, out);
    return a.count;
  }
  // Passed over: the thread searches it now.
  request_max_length_ = max_length;
  request_.store(pos);
  signal();
  for (int spin = 0; request_.load() >= 0; ++spin)
    if (spin >= 256) request_.wait(pos);
  std::copy_n(request_answer_.matches, request_answer_.count, out);
  return request_answer_.count;
}

void MatchFinder::step() {
  const std::int32_t q = entered_;
  const SearchSettings& s = settings_;
  if (q >= skip_until_ && (at_end_ || q + MAX_MATCH_LENGTH <= data_end_)) {
    const std::uint32_t tag = tag_of(q);
    Answer& a = answers_[tag & ((1u << kAnswerBits) - 1)];
    const int readable = data_end_ - q;
    a.count = 0;
    if (readable >= static_cast<int>(min_match_length))
      a.count = static_cast<std::uint8_t>(search(s.base, q, s.max_distance,
                                                 std::min(readable, MAX_MATCH_LENGTH), s.depth,
                                                 s.nice_length, s.params, a.matches));
    a.tag = tag;
    if (a.count && a.matches[a.count - 1].length >= s.nice_length)
      skip_until_ = q + a.matches[a.count - 1].length;
  }
  if (q + 4 <= data_end_) insert(s.base, q);
  entered_ = q + 1;
}

std::int32_t MatchFinder::thread_limit() const {
  const std::int32_t data = at_end_ ? data_end_ : data_end_ - MAX_MATCH_LENGTH;
  return std::min(data, asked_.load() + kLead);
}

void MatchFinder::thread_main() {
  const SearchSettings& s = settings_;
  for (;;) {
    const std::uint32_t seen = signals_.load();
    if (stop_.load()) return;
    if (hold_.load()) {
      still_.store(true);
      still_.notify_all();
      while (hold_.load() && !stop_.load()) hold_.wait(true);
      still_.store(false);
      continue;
    }
    if (const std::int32_t pos = request_.load(); pos >= 0) {
      request_answer_.count = static_cast<std::uint8_t>(
          search(s.base, pos, s.max_distance, request_max_length_, s.depth, s.nice_length, s.params,
                 request_answer_.matches));
      request_.store(-1);
      request_.notify_all();
      continue;
    }
    const std::int32_t limit = thread_limit();
    if (entered_ < limit) {
      for (int k = 0; k < kBatch && entered_ < limit; ++k) step();
      done_.store(entered_);
      if (waiting_.load()) done_.notify_all();
      continue;
    }
    signals_.wait(seen);
  }
}

void MatchFinder::signal() {
  signals_.fetch_add(1);
  signals_.notify_all();
}

void MatchFinder::note(std::int32_t pos, bool now) {
  if (!now && pos >= noted_ && pos < noted_ + kNoteStep) return;
  noted_ = pos;
  asked_.store(pos);
  signal();
}

void MatchFinder::start_thread(const SearchSettings& settings) {
  settings_ = settings;
  thread_ = std::thread([this] { thread_main(); });
}

void MatchFinder::more_input(std::int32_t data_end, bool at_end) {
  data_end_ = data_end;
  at_end_ = at_end;
}

void MatchFinder::slide(std::int32_t delta) {
  auto down = [delta](std::int32_t& v) { v = v >= delta ? v - delta : -1; };
  std::for_each(head_.begin(), head_.end(), down);
  // The ring is indexed by position: each link moves to its position's new
  // slot, or every chain would read its links from the wrong slots.
  std::rotate(prev_.begin(), prev_.begin() + (delta & kRingMask), prev_.end());
  std::for_each(prev_.begin(), prev_.end(), down);
  entered_ = std::max(entered_ - delta, 0);
  skip_until_ = std::max(skip_until_ - delta, 0);
  data_end_ -= delta;
  shift_ += static_cast<std::uint32_t>(delta);
  done_.store(entered_);
  seen_done_ = entered_;
  noted_ = std::max(noted_ - delta, 0);
  asked_.store(std::max(asked_.load() - delta, 0));
}

}  // namespace csdkit
