// decode_stream: one compressed file of the CSD expanded into a plain file,
// with the installer's numeric results.
//
// The decoder itself does no file I/O; this is where a file meets it. The
// source is opened through a channel that descrambles with the seed, the
// destination is created plain, the decoder runs between them, both are
// closed and the destination gets the source's last-access and last-write
// times. The result is a DecodeResult; decode_result_for maps the codec's
// Error to it, the one place where the two meet.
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

// What a decode_stream call went through, for messages: the result, the
// decoder's error (Error::ok when the failure was the file's), and a cause
// naming what failed.
struct DecodeOutcome {
  int result = DECODE_OK;
  Error error = Error::ok;
  const char* cause = "";
};

// Expands source_path (scrambled with seed; 0 = plain) into
// destination_path with `decoder`, whose window carries over between calls.
DecodeOutcome decode_stream(Decoder& decoder, const char* source_path, const char* destination_path,
                            std::uint32_t seed);

}  // namespace csdkit
