// The token feed: the queue between the two threads of a two-thread decode.
//
// One thread reads the token layer (token_layer.h: the bits, the token
// coder, the extra bits, the stored blocks) and writes each token into the
// feed as one 32-bit record; the other replays the records into a Placer,
// which places the bytes and runs every other model. Nothing flows back:
// the token layer never depends on the output, so the reading thread runs
// ahead as far as the feed lets it.
//
// Records: the low 6 bits are a tag, the rest a value.
//   tag 0..32   the token of that number; value: a literal's byte rank, a
//               phrase's or pair's rank, or a match's distance (15 bits)
//               and length (above them); nothing for end and reset tokens
//   tag 33      a stored block; value: its byte count
//   tag 34      1..3 bytes of a stored block: their count in the value's
//               low 2 bits, the bytes above, the first lowest
//   tag 35      a token number alone (value), whose extra bits could not
//               be read
//   tag 36      the reading side failed; the failure waits in the feed
// The placing side counts the tokens as it replays them, so statistics and
// failures come out exactly as a one-thread decode gives them: a failure of
// the reading side reaches the placing side after every token and stored
// byte read before it, and after the count of a token it cut short.
//
// The feed is a ring of 2^16 words with one writer and one reader. Each
// side keeps its position to itself and publishes it every kBatch words
// (and before it waits), so the shared counters are touched once per batch,
// not once per token. A side that finds the ring full (writer) or empty
// (reader) spins briefly, yields its core a few times, then sleeps: the
// placing side until the reading side publishes, the reading side until
// half the ring is free again. A reading side far ahead thus costs no CPU
// time while it waits, and is woken once per half ring. The placing side stops the reading side
// through `stop` when it fails itself, and wakes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>

#include "csdkit/errors.h"
#include "model/stream_abort.h"
#include "model/stream_params.h"
#include "model/token_coder.h"

namespace csdkit {

inline constexpr std::uint32_t FEED_STORED = 33;
inline constexpr std::uint32_t FEED_BYTES = 34;
inline constexpr std::uint32_t FEED_COUNT = 35;
inline constexpr std::uint32_t FEED_FAILURE = 36;
inline constexpr int FEED_TAG_BITS = 6;
inline constexpr int FEED_DISTANCE_BITS = 15;
static_assert(MAX_WINDOW_SIZE < (1 << FEED_DISTANCE_BITS), "a distance fits its field");

struct TokenFeed {
  static constexpr std::uint32_t kSize = 1u << 16;  // words
  static constexpr std::uint32_t kMask = kSize - 1;
  static constexpr std::uint32_t kBatch = 1024;

  std::unique_ptr<std::uint32_t[]> ring{new std::uint32_t[kSize]};
  alignas(64) std::atomic<std::uint32_t> head{0};  // words written (by the reading side)
  alignas(64) std::atomic<std::uint32_t> tail{0};  // words replayed (by the placing side)
  alignas(64) std::atomic<bool> stop{false};
  // The reading side sleeps on `tail` until half the ring is free.
  std::atomic<bool> reader_asleep{false};
  // The reading side's failure, set before its record is published.
  StreamAbort failure{Error::ok, ""};
  std::exception_ptr thrown;
  // The token coder of the reading side: the placing side's models keep
  // their own, which nothing reads.
  TokenCoder coder;

  // Called by the placing side when it gives up: the reading side stops at
  // its next wait, woken if it sleeps.
  void stop_reading() {
    stop.store(true, std::memory_order_relaxed);
    tail.fetch_add(1, std::memory_order_release);
    tail.notify_all();
  }

  void restart() {
    head.store(0, std::memory_order_relaxed);
    tail.store(0, std::memory_order_relaxed);
    stop.store(false, std::memory_order_relaxed);
    reader_asleep.store(false, std::memory_order_relaxed);
    failure = {Error::ok, ""};
    thrown = nullptr;
  }
};

namespace feed_detail {

// One round of waiting for `counter` to move on from `seen`: a few rounds
// of spinning, a few of yielding the core, then sleeping until the other
// side publishes (publishing wakes a sleeper; without one it costs a load).
inline void wait_round(const std::atomic<std::uint32_t>& counter, std::uint32_t seen,
                       unsigned round) {
  if (round < 64) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  } else if (round < 96) {
    std::this_thread::yield();
  } else {
    counter.wait(seen, std::memory_order_acquire);
  }
}

inline void publish(std::atomic<std::uint32_t>& counter, std::uint32_t value) {
  counter.store(value, std::memory_order_release);
  counter.notify_one();
}

}  // namespace feed_detail

// Thrown on the reading side when the placing side has stopped it.
struct FeedStopped {};

// The reading side: a sink for read_tokens.
class FeedWriter {
 public:
  explicit FeedWriter(TokenFeed& f) : f_(f), ring_(f.ring.get()), limit_(TokenFeed::kSize) {}

  void token(int t) {
    tag_ = static_cast<std::uint32_t>(t);
    announced_ = true;
  }
  void literal(int rank) { put_token(static_cast<std::uint32_t>(rank)); }
  void phrase(int rank) { put_token(static_cast<std::uint32_t>(rank)); }
  void pair(int rank) { put_token(static_cast<std::uint32_t>(rank)); }
  void match(int distance, int length) {
    put_token(static_cast<std::uint32_t>(distance) | static_cast<std::uint32_t>(length)
                                                         << FEED_DISTANCE_BITS);
  }
  void reset() {
    token_coder_reset(f_.coder);
    put_token(0);
  }
  void stored(int count) {
    token_coder_reset(f_.coder);
    put(FEED_STORED | static_cast<std::uint32_t>(count) << FEED_TAG_BITS);
    left_ = count;
  }
  void stored_byte(std::uint8_t b) {
    bytes_ |= static_cast<std::uint32_t>(b) << (2 + 8 * held_);
    if (++held_ == 3 || held_ == left_) put_bytes();
  }
  // The end token.
  void end() {
    put_token(0);
    publish();
  }
  // A failure of the reading side: what was read before it, the record,
  // then the feed published.
  void fail() {
    if (held_) put_bytes();
    if (announced_) put(FEED_COUNT | tag_ << FEED_TAG_BITS);
    put(FEED_FAILURE);
    publish();
  }

 private:
  void put_token(std::uint32_t value) {
    announced_ = false;
    put(tag_ | value << FEED_TAG_BITS);
  }
  void put_bytes() {
    put(FEED_BYTES | (bytes_ | static_cast<std::uint32_t>(held_)) << FEED_TAG_BITS);
    left_ -= held_;
    bytes_ = 0;
    held_ = 0;
  }
  void put(std::uint32_t word) {
    if (pos_ == limit_) wait_for_room();
    ring_[pos_ & TokenFeed::kMask] = word;
    if (++pos_ - published_ >= TokenFeed::kBatch) publish();
  }
  void publish() {
    feed_detail::publish(f_.head, pos_);
    published_ = pos_;
  }
  void wait_for_room() {
    publish();
    for (unsigned spins = 0;; ++spins) {
      if (f_.stop.load(std::memory_order_relaxed)) throw FeedStopped{};
      const std::uint32_t done = f_.tail.load(std::memory_order_acquire);
      if (pos_ - done < TokenFeed::kSize) {
        limit_ = done + TokenFeed::kSize;
        return;
      }
      if (spins < 96) {
        feed_detail::wait_round(f_.tail, done, spins);
        continue;
      }
      // Asleep until the placing side has freed half the ring (it looks at
      // reader_asleep after each publication of `tail`; one of the two sees
      // the other's store, so no wake-up is lost).
      f_.reader_asleep.store(true);
      if (f_.tail.load() == done && !f_.stop.load()) f_.tail.wait(done);
    }
  }

  TokenFeed& f_;
  std::uint32_t* const ring_;
  std::uint32_t pos_ = 0;
  std::uint32_t published_ = 0;
  std::uint32_t limit_;
  std::uint32_t tag_ = 0;
  bool announced_ = false;   // tag_ counted, its record not yet written
  std::uint32_t bytes_ = 0;  // stored bytes held for the next record
  int held_ = 0;
  int left_ = 0;  // bytes of the stored block not yet in a record
};

// The placing side: replays the feed into `sink` (a Placer) up to the end
// token; rethrows the reading side's failure where it occurred.
template <class Sink>
void replay_feed(TokenFeed& f, Sink& sink) {
  const std::uint32_t* const ring = f.ring.get();
  std::uint32_t pos = 0;
  std::uint32_t avail = 0;
  std::uint32_t released = 0;
  // Publishes how far the replay got, waking a reading side asleep once half
  // the ring is free.
  auto release = [&]() {
    f.tail.store(pos);
    released = pos;
    if (f.reader_asleep.load() &&
        f.head.load(std::memory_order_relaxed) - pos <= TokenFeed::kSize / 2) {
      f.reader_asleep.store(false, std::memory_order_relaxed);
      f.tail.notify_one();
    }
  };
  auto next = [&]() -> std::uint32_t {
    if (pos == avail) {
      release();
      for (unsigned spins = 0;; ++spins) {
        avail = f.head.load(std::memory_order_acquire);
        if (avail != pos) break;
        feed_detail::wait_round(f.head, pos, spins);
      }
    }
    const std::uint32_t word = ring[pos & TokenFeed::kMask];
    if (++pos - released >= TokenFeed::kBatch) release();
    return word;
  };

  for (;;) {
    const std::uint32_t word = next();
    const int t = static_cast<int>(word & ((1u << FEED_TAG_BITS) - 1));
    const int v = static_cast<int>(word >> FEED_TAG_BITS);
    if (t >= TOKEN_COUNT) {
      switch (static_cast<std::uint32_t>(t)) {
        case FEED_STORED:
          sink.stored(v);
          continue;
        case FEED_BYTES:
          for (int i = 0; i < (v & 3); ++i)
            sink.stored_byte(static_cast<std::uint8_t>(v >> (2 + 8 * i)));
          continue;
        case FEED_COUNT:
          sink.token(v);
          continue;
        default:
          if (f.thrown) std::rethrow_exception(f.thrown);
          throw f.failure;
      }
    }
    sink.token(t);
    if (t >= TOKEN_PHRASE) {
      if (t < TOKEN_MATCH)
        sink.phrase(v);
      else if (t < TOKEN_PAIR)
        sink.match(v & ((1 << FEED_DISTANCE_BITS) - 1), v >> FEED_DISTANCE_BITS);
      else
        sink.pair(v);
    } else if (t >= TOKEN_LITERAL) {
      sink.literal(v);
    } else if (t == TOKEN_END) {
      return;
    } else {
      sink.reset();
    }
  }
}

}  // namespace csdkit
