// Staging one entry of a CSD: the new file made complete and checked beside
// the one it replaces, but not yet put in place.
//
// An entry is staged into a platform::Replacement begun beside its
// destination: expanded from its packed file (stage_entry) or copied
// (stage_copy), checked (a complete stream; the manifest's size and digest,
// hashed from the very bytes written, when the CSD has a manifest), stamped
// with the source's last-access and last-write times as the source's
// descriptor shows them once read, given its owner and mode, and flushed.
// The caller then puts it in place (Replacement::place) and flushes each
// folder it touched once. So what is installed is what was checked: a copied
// file is hashed as it is copied, from the descriptor it is copied from, and
// a CSD file swapped after an earlier look is caught here.
//
// The source is looked up beneath the CSD's directory and the destination
// beneath the image folder, each through no symbolic link and never leaving
// its directory. Staging does not sweep stale temporaries: a run sweeps each
// folder it replaces files in once (platform::remove_stale_temporaries).
//
// On failure the Replacement holds nothing, the destination is untouched,
// and `why` (when given) receives the reason in words: which side failed and
// the system's text or the decoder's error.
#pragma once

#include <cstdint>
#include <string>

#include "csdkit/decoder.h"
#include "installer/decode_stream.h"
#include "installer/manifest.h"
#include "platform/file_layer.h"

namespace csdkit::installer {

// Expands the entry `origin` beneath `csd_root` (scrambled with `seed`) into
// `staged`, a replacement of `target` beneath `image_root` (a named
// temporary when `named`), with the run's one `decoder`; checks it against
// `expected` when given; stamps and finishes it (flushed when `flush`). A
// DecodeResult: 10 the source cannot be opened, 11 the destination cannot be
// created, 12 a read failed or the stream ends early, 13 a write failed or
// the new file cannot be finished, 15 a damaged stream, out of memory, a
// mismatch with `expected`, or a source that cannot be examined or closed.
int stage_entry(Decoder& decoder, int csd_root, const std::string& origin, int image_root,
                const std::string& target, std::uint32_t seed, const ManifestFile* expected,
                platform::Replacement& staged, bool named, bool flush, std::string* why);

// The same for a copied entry (the level file, PROJECTS files): the bytes
// of `origin` copied from its descriptor into `staged`, hashed as they are
// copied, and checked against `expected` when given. 0, or the DecodeResult
// of the same failure of an expansion (a mismatch is 15).
int stage_copy(int csd_root, const std::string& origin, int image_root, const std::string& target,
               const ManifestFile* expected, platform::Replacement& staged, bool named, bool flush,
               std::string* why);

}  // namespace csdkit::installer
