// Match finder.
#include "encoder/match_finder.h"

#include <algorithm>

#include "encoder/bytes.h"

namespace csdkit {

namespace {

constexpr std::int32_t kRingMask = (1 << MatchFinder::kRingBits) - 1;

}  // namespace

MatchFinder::MatchFinder() : head_(1u << kHashBits, -1), prev_(1u << kRingBits, -1) {}

void MatchFinder::clear() {
  std::fill(head_.begin(), head_.end(), -1);
  std::fill(prev_.begin(), prev_.end(), -1);
  entered_ = 0;
}

void MatchFinder::insert(const std::uint8_t* base, std::int32_t pos) {
  std::uint32_t h = bytes::hash4(base + pos, kHashBits);
  prev_[static_cast<std::size_t>(pos & kRingMask)] = head_[h];
  head_[h] = pos;
}

int MatchFinder::find(const std::uint8_t* base, std::int32_t pos, int max_distance, int max_length,
                      int depth, int nice_length, const StreamParams& params, Match out[4]) const {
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

void MatchFinder::slide(std::int32_t delta) {
  auto down = [delta](std::int32_t& v) { v = v >= delta ? v - delta : -1; };
  std::for_each(head_.begin(), head_.end(), down);
  // The ring is indexed by position: each link moves to its position's new
  // slot, or every chain would read its links from the wrong slots.
  std::rotate(prev_.begin(), prev_.begin() + (delta & kRingMask), prev_.end());
  std::for_each(prev_.begin(), prev_.end(), down);
  entered_ = std::max(entered_ - delta, 0);
}

}  // namespace csdkit
