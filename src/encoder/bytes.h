// Byte helpers of the encoder's search structures: unaligned loads, the
// length of a common prefix, equality of two byte runs, and the
// multiplicative hashes of the match finder and the phrase index. They live
// in one place so that every structure reads the input the same way.
//
// Loads are memcpy-based (any alignment); little64 gives the same number on
// every machine, so hashes and the bytes kept in index nodes do not depend
// on the byte order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace csdkit::bytes {

inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Eight bytes as a little-endian number, whatever the machine.
inline std::uint64_t little64(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) return load64(p);
  std::uint64_t v = 0;
  for (int i = 8; i-- > 0;) v = v << 8 | p[i];
  return v;
}

// n (0..8) bytes from p as a little-endian number.
inline std::uint64_t little(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = n; i-- > 0;) v = v << 8 | p[i];
  return v;
}

// Length of the common prefix of a and b, at most limit; eight bytes at a
// time while eight are left.
inline int common_length(const std::uint8_t* a, const std::uint8_t* b, int limit) {
  int len = 0;
  while (std::endian::native == std::endian::little && len + 8 <= limit) {
    const std::uint64_t x = load64(a + len), y = load64(b + len);
    if (x != y) return len + (std::countr_zero(x ^ y) >> 3);
    len += 8;
  }
  while (len < limit && a[len] == b[len]) ++len;
  return len;
}

// True when a[0..n) equals b[0..n).
inline bool same(const std::uint8_t* a, const std::uint8_t* b, int n) {
  for (; n >= 8; a += 8, b += 8, n -= 8)
    if (load64(a) != load64(b)) return false;
  for (; n > 0; --n)
    if (*a++ != *b++) return false;
  return true;
}

// The top `bits` bits of a 32-bit multiplicative hash of v.
inline std::uint32_t hash32(std::uint32_t v, int bits) {
  return (v * 2654435761u) >> (32 - bits);
}

// Hash of the first three bytes of p, `bits` wide.
inline std::uint32_t hash3(const std::uint8_t* p, int bits) {
  return hash32(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                    static_cast<std::uint32_t>(p[2]) << 16,
                bits);
}

// Hash of the first four bytes of p, `bits` wide.
inline std::uint32_t hash4(const std::uint8_t* p, int bits) {
  return hash32(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                    static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24,
                bits);
}

// Final mix of a 64-bit running hash into 32 bits.
inline std::uint32_t finish64(std::uint64_t h) {
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return static_cast<std::uint32_t>(h >> 32);
}

}  // namespace csdkit::bytes
