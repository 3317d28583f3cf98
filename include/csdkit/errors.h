// csdkit public interface: the one error type of the codec.
//
// Decoding and packing report the same kinds of failure with the same
// values: what the caller's callbacks did (a read or a write that failed,
// or threw), what the stream held (an input that ends early, a wrong magic,
// a stream that contradicts itself), or what the codec could not get
// (memory). The value travels with the result of each call and with the
// object that made it; nothing is kept in a global.
//
// The numbers are stable: a value keeps its number in every later version,
// new values only ever get new numbers, so a program may store them, send
// them elsewhere or compare them with a number. Programs that must speak
// the installer's numeric result codes map these values in one place of
// their own.
#pragma once

namespace csdkit {

enum class Error : int {
  ok = 0,
  read_failed = 1,    // the read callback reported a failure
  truncated = 2,      // the input ended before the stream's end token
  write_failed = 3,   // the write callback did not take every byte
  bad_magic = 4,      // the input does not start with "SAIS60" (after descrambling)
  corrupt = 5,        // the stream contradicts itself (a token names nothing stored)
  out_of_memory = 6,  // the memory resource (or the heap) had no room
  bad_options = 7,    // pack options out of range
  aborted = 8,        // a callback threw; the exception went on to the caller
};

// A short lower-case description ("truncated stream", "out of memory", ...).
// The text is static: the pointer stays valid for the life of the program.
const char* error_name(Error error);

}  // namespace csdkit
