// The error exit of a stream: operations deep inside the models, the bit
// reader or the window abandon the stream by throwing StreamAbort with a
// DecodeResult code; decode_stream (or the encoder) catches it at its entry.
#pragma once

namespace csdkit {

struct StreamAbort {
  int code;
  const char* cause;
};

}  // namespace csdkit
