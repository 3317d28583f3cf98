// decode_stream: one compressed file of the CSD expanded from its opened
// descriptor, with the installer's numeric results.
//
// The decoder itself does no file I/O; this is where a file meets it. The
// source is read through the platform's file calls (so tests can make a
// read fail, come short or come one byte at a time) and descrambled by the
// decoder with the seed; the expansion goes to the caller's sink, which the
// installer points at a replacement of the product file (stage_entry.h) and
// the CSD commands at a digest or an output file. The result is a
// DecodeResult; decode_result_for maps the codec's Error to it, the one
// place where the two meet.
#pragma once

#include <cstdint>

#include "csdkit/decoder.h"

namespace csdkit {

enum DecodeResult : int {
  DECODE_OK = 0,
  DECODE_SOURCE_OPEN_FAILED = 10,
  DECODE_DESTINATION_CREATE_FAILED = 11,
  DECODE_READ_FAILED = 12,  // a read failed, or the source ended before its end token
  DECODE_WRITE_FAILED = 13,
  DECODE_BAD_STREAM = 15,  // wrong magic, corrupt stream, out of memory, close or stamp failed
};

// read_failed and truncated give 12, write_failed 13, everything else 15.
int decode_result_for(Error error);

// What a decode went through, for messages: the result, the decoder's error
// (Error::ok when the failure was not the stream's), a cause in words, and
// the errno value of a read that failed (0 when none did).
struct DecodeOutcome {
  int result = DECODE_OK;
  Error error = Error::ok;
  const char* cause = "";
  int read_error = 0;
};

// Expands the stream read from the descriptor `source` (scrambled with
// `seed`; 0 = plain) into `write`, with `decoder` as the caller has set it
// up: its memory resource, and its window, which carries over from the
// stream before. The source is read from where its offset stands.
DecodeOutcome decode_stream(Decoder& decoder, int source, const WriteCallback& write,
                            std::uint32_t seed);

}  // namespace csdkit
