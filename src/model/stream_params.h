// Stream parameters, token numbers and the current token.
//
// A stream's mode bit picks one of two fixed parameter sets: the small set
// (a 9600-byte history, 5568 phrase slots) or the large set (24960 bytes,
// 10688 slots, and a block flag at every check point that may introduce a
// stored block). Every class table tiles its range exactly: a class holds
// 2^bits values from its base. Tables that depend on the set are sized for
// the large one, so one static layout serves both.
#pragma once

#include <cstdint>

namespace csdkit {

inline constexpr int MAX_WINDOW_SIZE = 24960;
inline constexpr int MAX_PHRASE_REGION_SIZE = 10688;
inline constexpr int PAIR_REGION_SIZE = 184;
inline constexpr int MAX_ENTRY_COUNT = MAX_PHRASE_REGION_SIZE + PAIR_REGION_SIZE;  // 10872
inline constexpr int MAX_PHRASE_LENGTH = 255;
inline constexpr int RUN_LENGTH = 500;         // tokens between check points
inline constexpr int STORED_BLOCK_MAX = 2047;  // 11-bit count

// Token numbers.
inline constexpr int TOKEN_END = 0;
inline constexpr int TOKEN_RESET = 1;
inline constexpr int TOKEN_LITERAL = 2;  // 2..7: byte rank class 0..5
inline constexpr int TOKEN_PHRASE = 8;   // 8..12: phrase rank class 0..4
inline constexpr int TOKEN_MATCH = 13;   // 13..28: 13 + 4 * distance class + length class
inline constexpr int TOKEN_PAIR = 29;    // 29..32: pair rank class 0..3

// Match lengths: four classes giving 4-5, 6-9, 10-25, 26-153.
inline constexpr std::uint8_t length_class_bits[4] = {1, 2, 4, 7};
inline constexpr std::uint16_t length_class_base[4] = {0, 2, 6, 22};
inline constexpr std::uint16_t min_match_length = 4;
inline constexpr int MAX_MATCH_LENGTH = 153;

struct StreamParams {
  std::uint16_t window_size;
  std::uint8_t distance_class_bits[4];
  std::uint16_t distance_class_base[4];
  std::uint16_t phrase_region_size;
  std::uint16_t entry_count;
  std::uint8_t phrase_class_bits[5];
  std::uint16_t phrase_class_base[5];
  std::uint8_t block_flags;  // 1: check points read a block flag
};

inline constexpr StreamParams SMALL_SET = {
    9600,       {7, 8, 10, 13},    {0, 128, 384, 1408},     5568,
    5568 + 184, {6, 7, 8, 10, 12}, {0, 64, 192, 448, 1472}, 0};
inline constexpr StreamParams LARGE_SET = {
    24960,       {7, 8, 13, 14},    {0, 128, 384, 8576},     10688,
    10688 + 184, {6, 7, 8, 11, 13}, {0, 64, 192, 448, 2496}, 1};

inline const StreamParams& stream_params_for(int mode_bit) {
  return mode_bit ? LARGE_SET : SMALL_SET;
}

enum TokenKind : std::uint8_t { literal = 0, match = 1, phrase = 2, pair = 3 };

struct CurrentToken {
  TokenKind token_kind;
  std::uint8_t token_length;     // 1..255
  std::uint16_t token_entry;     // byte value of a literal; entry of a phrase or pair
  std::uint16_t match_distance;  // 1..window_size
};

// Distance class of a match distance (1..window_size).
inline int distance_class_of(const StreamParams& p, unsigned distance) {
  unsigned v = distance - 1;
  int d = 3;
  while (d > 0 && v < p.distance_class_base[d]) --d;
  return d;
}

inline int length_class_of(unsigned length) {
  unsigned v = length - min_match_length;
  return v < 2 ? 0 : v < 6 ? 1 : v < 22 ? 2 : 3;
}

}  // namespace csdkit
