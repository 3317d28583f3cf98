// The CSD's manifest ("service.sha"): what every file the CSD installs must
// hold once it is in place.
//
// The stream format carries no check value, so a bit flipped in a packed file
// can decode into different bytes without any complaint from the decoder.
// The manifest, written beside the list when the CSD is made, closes that
// gap: for every list entry it gives the SHA-256 and the size of the file the
// entry puts into the image (the expanded bytes of a packed entry, the bytes
// of a copied one). A CSD without a manifest installs as it always did.
//
// Format: text with CR LF line ends, like the list.
//   CSDKIT MANIFEST 1
//   <64 lower-case hex digits> <decimal size> <entry as listed>
//   - <entry>
// A "-" line names a file of the tree the CSD was made against that the new
// tree no longer holds: a CSD cannot delete files, so it stays in the image.
// Entries are compared with the list's lines byte for byte.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace csdkit::installer {

inline constexpr const char* MANIFEST_NAME = "service.sha";

using Digest = std::array<std::uint8_t, 32>;

// SHA-256, fed in pieces (OpenSSL's libcrypto underneath).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t size);
  Digest finish();

 private:
  void* context_;
};

std::string to_hex(const Digest& digest);

// The digest and size of a file's bytes (backslashes are separators). False
// when it cannot be opened or read.
bool digest_file(const char* path, Digest& digest, std::uint64_t& size);

// The digest and size of what an opened file gives from where it stands to
// its end: 0, or the errno value of a read that failed.
int digest_fd(int fd, Digest& digest, std::uint64_t& size);

struct ManifestFile {
  std::string entry;
  Digest digest{};
  std::uint64_t size = 0;
};

struct Manifest {
  std::vector<ManifestFile> files;
  std::vector<std::string> left_in_place;
  // Where each entry of `files` is, by entry; read_manifest and add() keep
  // it. A manifest whose files were filled otherwise is searched in order.
  std::unordered_map<std::string, std::size_t> index;

  // The file listed under `entry`, or null.
  const ManifestFile* find(const std::string& entry) const;
  // Adds a file, indexed; false (and nothing added) when its entry is there.
  bool add(ManifestFile file);
};

enum class ManifestRead { ABSENT, OK, BAD };

// Reads the manifest at `path`. ABSENT when there is no such file; BAD (with
// `problem` saying why, naming the line) when it cannot be read or parsed.
ManifestRead read_manifest(const char* path, Manifest& manifest, std::string& problem);

std::string format_manifest(const Manifest& manifest);

}  // namespace csdkit::installer
