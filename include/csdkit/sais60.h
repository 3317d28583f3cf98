// csdkit public interface: everything a program needs to read and write
// SAIS60 streams, the compressed and scrambled form of a CSD's files.
//
// A SAIS60 file is one stream, scrambled with a 32-bit seed: byte i is
// XORed with bits 20..27 of a state that starts at the seed and steps once
// per byte (seed 0 leaves it plain). The stream inside starts with the magic
// "SAIS60" and a mode bit that picks one of two parameter sets, then codes
// literals, matches, phrases and pairs with adaptive models that decoder and
// encoder keep in step (doc/format.md describes it in full).
#pragma once

#include <cstdint>

#include "csdkit/callbacks.h"
#include "csdkit/decoder.h"
#include "csdkit/encoder.h"
#include "csdkit/errors.h"
#include "csdkit/pack.h"
#include "csdkit/version.h"

namespace csdkit {

// The scrambler seed every CSD file carries. Never changes: files already
// built read back only with this value.
inline constexpr std::uint32_t INSTALLER_SEED = 0x5C5D1A60u;

}  // namespace csdkit
