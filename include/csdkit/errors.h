// csdkit public interface: the one error type of the codec, and the byte
// callbacks both directions read and write through.
//
// Decoding and packing report the same kinds of failure with the same
// values: what the caller's callbacks did (a read or a write that failed),
// what the stream held (an input that ends early, a wrong magic, a stream
// that contradicts itself), or what the codec could not get (memory). The
// value travels with the result of each call and with the object that made
// it; nothing is kept in a global. Programs that must speak the installer's
// numeric result codes map these values in one place of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace csdkit {

enum class Error : int {
  ok = 0,
  read_failed,    // the read callback reported a failure
  truncated,      // the input ended before the stream's end token
  write_failed,   // the write callback did not take every byte
  bad_magic,      // the input does not start with "SAIS60" (after descrambling)
  corrupt,        // the stream contradicts itself (a token names nothing stored)
  out_of_memory,  // the memory resource had no room
  bad_options,    // pack options out of range
};

// A short lower-case description ("truncated stream", "out of memory", ...).
const char* error_name(Error error);

// Gives up to `size` bytes into `buffer`: the count given, 0 at the end of
// the input, -1 when the read fails. Fewer bytes than asked is not the end.
using ReadCallback = std::function<long(std::uint8_t* buffer, std::size_t size)>;
// Takes `size` bytes; false when they could not all be taken.
using WriteCallback = std::function<bool(const std::uint8_t* data, std::size_t size)>;

}  // namespace csdkit
