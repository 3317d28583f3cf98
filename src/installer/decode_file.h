// Expanding one compressed file of the CSD into the product, inside a
// private memory arena and without ever leaving a partial product file.
//
// Each call takes a fresh arena of DECODE_ARENA_SIZE bytes (decimal, its own
// bookkeeping included), hands it to the decoder as its memory resource
// for the call (the process's default resource is never swapped), then
// destroys the arena with whatever the decoder still held in it. So every file starts from an
// empty arena, and one that needs more than the arena has fails with 15.
//
// Files are handled through descriptors only (platform/file_layer.h). The
// source must be a regular file, reached through no symbolic link: a pipe or
// a device would hang the installer or feed it without end, and a link could
// pull in any file of the machine; either gives 10. The decoder reads the
// source's descriptor and writes into a Replacement of the destination,
// which gets the compressed file's last-access and last-write times (taken
// from the source's descriptor after the decode), the old file's owner and
// permission bits (never setuid, setgid or sticky), and is put in place only
// after a complete, successful expansion. On any failure the destination is
// exactly as it was and no temporary is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "csdkit/decoder.h"
#include "installer/manifest.h"

namespace csdkit::installer {

inline constexpr std::size_t DECODE_ARENA_SIZE = 16000000;

// Expands `source` (scrambled with `seed`) into `destination`, both paths
// (backslashes are separators; links in their folders are followed, a final
// link is not), with the run's one `decoder` (so the window carries over
// from file to file); a DecodeResult. 15 when the arena cannot be had; 10
// when the source cannot be opened or is not a regular file; 11 when the
// destination cannot be created; 15 when the source cannot be examined or
// closed after the decode or the new file cannot be stamped; 13 when the
// expansion cannot be put in place; otherwise the decoder's result mapped by
// decode_result_for.
int decode_file(Decoder& decoder, const char* source, const char* destination, std::uint32_t seed);

// The same with an arena of `arena_size` bytes; when `arena_used` is given it
// receives how many bytes of the arena the decode took (0 if there was none).
int decode_file_in_arena(Decoder& decoder, const char* source, const char* destination,
                         std::uint32_t seed, std::size_t arena_size, std::size_t* arena_used);

// The installer's form: the source `origin` beneath the CSD's directory
// `csd_root`, the destination `target` beneath the image folder
// `image_root` ('/' separators), each looked up through no symbolic link and
// never leaving its directory. With `expected` (a CSD that carries a
// manifest), the expansion must also have the digest and size it names
// before it replaces the destination; otherwise it is dropped and the
// result is 15.
int decode_entry(Decoder& decoder, int csd_root, const std::string& origin, int image_root,
                 const std::string& target, std::uint32_t seed,
                 const ManifestFile* expected = nullptr);

}  // namespace csdkit::installer
