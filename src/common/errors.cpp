// Names of the codec's errors. See csdkit/errors.h.
#include "csdkit/errors.h"

namespace csdkit {

// Maps each Error to the text the programs print. A value outside the listed cases, such as one
// cast from an unknown number, falls through the switch to the final fallback text.
const char* error_name(Error error) {
  switch (error) {
    case Error::ok:
      return "success";
    case Error::read_failed:
      return "read failed";
    case Error::truncated:
      return "truncated stream";
    case Error::write_failed:
      return "write failed";
    case Error::bad_magic:
      return "not a SAIS60 stream (wrong magic)";
    case Error::corrupt:
      return "corrupt stream";
    case Error::out_of_memory:
      return "out of memory";
    case Error::bad_options:
      return "invalid options";
    case Error::aborted:
      return "stopped by an exception from a callback";
  }
  return "unknown error";
}

}  // namespace csdkit
