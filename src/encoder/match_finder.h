// The match finder: hash chains over 4-byte prefixes, searched on the
// caller's thread or ahead of it on a thread of its own.
//
// A match is 4..153 bytes at a distance of 1..window_size, and its price
// depends only on its distance class and length class: the extra bits are
// raw, so every distance inside a class costs the same. The finder therefore
// walks a chain from the nearest candidate outward and keeps, for each
// distance class, the longest match, and only matches longer than every
// nearer one (a shorter, farther match is never cheaper). At most four
// matches come back, nearest first, lengths strictly increasing.
//
// Positions are indexes into the encoder's input buffer. Entering positions
// is a step of its own, separate from finding: the finder keeps a cursor,
// every position below it has been entered, and enter_until moves it on.
// The parser can thus look at a position again after later positions went
// in: candidates at or after the position searched are passed over, all of
// them, so the answer at a position never depends on how far the cursor
// went beyond it. The chain ring holds 32 Ki positions, enough for the
// window (24960) plus what may be entered beyond the position searched (the
// parser's block of at most 2047 bytes, its margin and a token, or the
// search thread's lead); when the buffer slides, every stored position moves
// down with it and those that fall off become empty.
//
// The search thread (start_thread) owns the chains while it runs: it
// enters every position in order and searches each one as it goes, before
// the parser asks, at most kLead positions beyond where the parser is, and
// never closer than MAX_MATCH_LENGTH to the end of the bytes read unless
// the input has ended (so that no answer is cut short by bytes still to
// come). Positions inside a match that reaches the nice length are entered
// but not searched: the parser takes such a match outright and skips them
// too. The answers wait in a ring the parser reads from; a position the
// thread passed over is searched by the thread on the parser's request,
// over the same chains, and the parser waits for a position the thread has
// not reached. Either way each answer is the one the finder gives on a
// single thread, so the stream is the same whichever thread searched. The
// parser's thread never waits on a lock the search thread holds: they meet
// through atomics only, and the buffer slides and grows while the thread
// stands still at a Hold.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "model/stream_params.h"

namespace csdkit {

struct Match {
  std::uint16_t distance;
  std::uint16_t length;
};

// What the search thread needs to answer as the parser would ask: the
// buffer, the farthest distance and the parse settings.
struct SearchSettings {
  const std::uint8_t* base;
  int max_distance;
  int depth;
  int nice_length;
  StreamParams params;
};

class MatchFinder {
 public:
  static constexpr int kHashBits = 15;
  static constexpr int kRingBits = 15;
  static constexpr std::int32_t kLead = 2048;

  MatchFinder();
  ~MatchFinder();
  MatchFinder(const MatchFinder&) = delete;
  MatchFinder& operator=(const MatchFinder&) = delete;

  void clear();
  // Makes position `pos` (4 readable bytes there) findable.
  void insert(const std::uint8_t* base, std::int32_t pos);
  // Enters every position from the cursor up to `end` (exclusive) that has
  // four bytes before `data_end`, and moves the cursor to `end`. With the
  // search thread running, the thread enters every position itself and
  // this does nothing.
  void enter_until(const std::uint8_t* base, std::int32_t end, std::int32_t data_end) {
    if (thread_.joinable()) return note(end);
    for (; entered_ < end; ++entered_)
      if (entered_ + 4 <= data_end) insert(base, entered_);
  }
  // Matches at `pos` with distance <= max_distance and length <= max_length
  // (max_length >= 4), walking at most `depth` candidates before `pos` and
  // stopping early once one reaches `nice_length`. Returns the count
  // written to out[0..3]. With the search thread running, the settings are
  // those given to start_thread and max_length is
  // min(MAX_MATCH_LENGTH, data_end - pos) for the data_end last given.
  int find(const std::uint8_t* base, std::int32_t pos, int max_distance, int max_length, int depth,
           int nice_length, const StreamParams& params, Match out[4]);
  // Every position moves down by delta (the buffer slid). Under a Hold.
  void slide(std::int32_t delta);

  // Starts the search thread on a cleared finder. The bytes of the buffer
  // below the data_end last given must not change while it runs but under
  // a Hold (which a slide of the buffer needs).
  void start_thread(const SearchSettings& settings);
  // The bytes readable now end at data_end; at_end: and no more will come.
  // Under a Hold.
  void more_input(std::int32_t data_end, bool at_end);

  // While a Hold lives, the search thread (if any) stands still between
  // two steps: the buffer may slide and grow.
  class Hold {
   public:
    explicit Hold(MatchFinder& finder);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    MatchFinder& finder_;
  };

 private:
  struct Answer {
    std::uint32_t tag;  // the position's ring tag, or kNoTag
    std::uint8_t count;
    Match matches[4];
  };
  static constexpr int kAnswerBits = 13;
  static constexpr std::uint32_t kNoTag = 0xFFFFFFFFu;
  static constexpr std::int32_t kBatch = 16;
  // The parser tells the thread where it is every kNoteStep positions.
  static constexpr std::int32_t kNoteStep = 128;

  int search(const std::uint8_t* base, std::int32_t pos, int max_distance, int max_length,
             int depth, int nice_length, const StreamParams& params, Match out[4]) const;
  // One step of the search thread's walk at the cursor.
  void step();
  // How far the search thread may walk now.
  std::int32_t thread_limit() const;
  void thread_main();
  // The parser reached pos (every kNoteStep positions, or at once when
  // `now`): room for the search thread.
  void note(std::int32_t pos, bool now = false);
  // Wakes the search thread if it sleeps.
  void signal();
  std::uint32_t tag_of(std::int32_t pos) const { return static_cast<std::uint32_t>(pos) + shift_; }

  // The parser's side: the answer ring (written by the thread, read once
  // done_ is past), how far it moved down, the last position told, the
  // answers known to be there, and the question for a passed-over position.
  std::vector<Answer> answers_;
  std::uint32_t shift_ = 0;
  std::int32_t noted_ = 0;
  std::int32_t seen_done_ = 0;
  std::thread thread_;
  SearchSettings settings_{};
  int request_max_length_ = 0;
  Answer request_answer_{};
  alignas(64) std::atomic<std::int32_t> asked_{0};  // where the parser is (roughly)
  std::atomic<std::int32_t> request_{-1};           // a passed-over position, or -1
  std::atomic<std::uint32_t> signals_{0};           // bumped to wake the thread
  std::atomic<bool> hold_{false};                   // a Hold wants the thread still
  std::atomic<bool> stop_{false};
  std::atomic<bool> waiting_{false};  // the parser waits for done_

  // The chains and the search thread's walk (the thread's own while it
  // runs; the parser's under a Hold).
  alignas(64) std::vector<std::int32_t> head_;
  std::vector<std::int32_t> prev_;
  std::int32_t entered_ = 0;
  std::int32_t data_end_ = 0;
  bool at_end_ = false;
  std::int32_t skip_until_ = 0;        // positions below it inside a nice match: not searched
  std::atomic<std::int32_t> done_{0};  // every position below it entered (and answered)
  std::atomic<bool> still_{false};     // the thread stands still for a Hold
};

}  // namespace csdkit
