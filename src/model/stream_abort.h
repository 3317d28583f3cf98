// The error exit of a stream: operations deep inside the models, the bit
// reader, the window or the encoder's buffers abandon the stream by throwing
// StreamAbort with the error and a precise cause; the entry point of each
// direction (Decoder::decode, pack_stream) catches it.
#pragma once

#include "csdkit/errors.h"

namespace csdkit {

struct StreamAbort {
  Error code;
  const char* cause;
};

}  // namespace csdkit
