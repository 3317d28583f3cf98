// The CSD's manifest: see manifest.h.
#include "installer/manifest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "platform/file_io.h"
#include "platform/file_layer.h"
#include "platform/text_file.h"

namespace csdkit::installer {

namespace {

// The first line must equal this text exactly.
constexpr const char* kHeader = "CSDKIT MANIFEST 1";

// Only lower-case digits are accepted, the form to_hex writes; an upper-case digit fails the
// parse.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One line of at most `limit` characters, CR LF or LF ended; false at the end.
bool next_line(platform::TextFile& file, std::string& line, bool& too_long) {
  // Pieces of up to 4096 characters are joined until one ends in a newline. A line over 8192
  // characters returns true with `too_long` set, so the caller can name its line number. A last
  // line without a newline is still returned when it is not empty.
  line.clear();
  too_long = false;
  std::string piece;
  while (file.read_line(piece, 4096)) {
    line += piece;
    if (line.back() == '\n') {
      line.pop_back();
      return true;
    }
    if (line.size() > 8192) {
      too_long = true;
      return true;
    }
  }
  return !line.empty();
}

}  // namespace

namespace {

// libcrypto sets itself up on first use; when that fails (out of memory) it
// may go on with locks it never made, and a later call on another thread
// crashes. So it is set up here once, by one digest of nothing, before any
// other, and a failure is told as what it almost always is.
void crypto_ready() {
  // A function-local static is initialised exactly once, and concurrent first callers wait for it.
  // The setup therefore happens a single time, even when threads race.
  static const bool ready = [] {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    return OPENSSL_init_crypto(0, nullptr) == 1 &&
           EVP_Digest("", 0, digest, &length, EVP_sha256(), nullptr) == 1;
  }();
  if (!ready) throw std::bad_alloc();
}

}  // namespace

// The comma operator runs crypto_ready before EVP_MD_CTX_new in the member initialiser.
Sha256::Sha256() : context_((crypto_ready(), EVP_MD_CTX_new())) {
  if (context_ == nullptr) throw std::bad_alloc();
  if (EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

void Sha256::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size);
}

Digest Sha256::finish() {
  Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length);
  // The context is re-initialised after finishing, so the same object can digest a new input from
  // scratch.
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr);
  return digest;
}

std::string to_hex(const Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : digest) {
    // The high nibble comes first, then the low one; 0xA5 becomes "a5".
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

bool digest_file(const char* path, Digest& digest, std::uint64_t& size) {
  const platform::FileOps& ops = platform::file_ops();
  int handle = ops.open(path, platform::open_read_flags(), 0);
  // On an open failure `digest` and `size` are left untouched.
  if (handle < 0) return false;
  Sha256 sha;
  size = 0;
  std::uint8_t buffer[65536];
  bool ok = true;
  for (;;) {
    long n = ops.read(handle, buffer, sizeof buffer);
    // A failed read ends the loop. The handle is still closed and the digest of the bytes read so
    // far is delivered, but the result is false.
    if (n < 0) ok = false;
    if (n <= 0) break;
    sha.update(buffer, static_cast<std::size_t>(n));
    size += static_cast<std::uint64_t>(n);
  }
  if (ops.close(handle) != 0) ok = false;
  digest = sha.finish();
  return ok;
}

int digest_fd(int fd, Digest& digest, std::uint64_t& size) {
  Sha256 sha;
  size = 0;
  // The 64 KiB buffer is kept off the stack. Each thread has its own, so concurrent calls do not
  // share it.
  static thread_local std::uint8_t buffer[1 << 16];
  for (;;) {
    long n = platform::read_some(fd, buffer, sizeof buffer);
    // On a failed read the errno value is returned at once. `digest` is then unchanged, and `size`
    // holds the bytes read until then.
    if (n < 0) return errno;
    if (n == 0) break;
    sha.update(buffer, static_cast<std::size_t>(n));
    size += static_cast<std::uint64_t>(n);
  }
  digest = sha.finish();
  return 0;
}

const ManifestFile* Manifest::find(const std::string& entry) const {
  // The index is used only while its size matches `files`. Otherwise the search runs in order and
  // returns the first matching entry.
  if (index.size() == files.size()) {
    auto at = index.find(entry);
    return at == index.end() ? nullptr : &files[at->second];
  }
  for (const ManifestFile& f : files)
    if (f.entry == entry) return &f;
  return nullptr;
}

bool Manifest::add(ManifestFile file) {
  // When the index is out of step, it is rebuilt from `files`. For a duplicate entry, emplace
  // keeps the first position.
  if (index.size() != files.size()) {
    index.clear();
    for (std::size_t i = 0; i < files.size(); ++i) index.emplace(files[i].entry, i);
  }
  // The new element's position is files.size() taken before push_back. A duplicate leaves both the
  // index and `files` unchanged.
  if (!index.emplace(file.entry, files.size()).second) return false;
  files.push_back(std::move(file));
  return true;
}

ManifestRead read_manifest(const char* path, Manifest& manifest, std::string& problem) {
  manifest = Manifest{};
  problem.clear();
  platform::TextFile file;
  if (!file.open(path)) {
    // Only a missing file (ENOENT) counts as absent; any other open failure is BAD.
    if (errno == ENOENT) return ManifestRead::ABSENT;
    problem = "cannot be opened";
    return ManifestRead::BAD;
  }
  std::string line;
  bool too_long = false;
  int number = 0;
  auto bad = [&](const std::string& why) {
    problem = "line " + std::to_string(number) + ": " + why;
    return ManifestRead::BAD;
  };
  while (next_line(file, line, too_long)) {
    ++number;
    // The line number is counted before this test, so a too-long line is reported under its own
    // number.
    if (too_long) return bad("too long");
    if (number == 1) {
      if (line != kHeader) return bad("not a manifest (no \"" + std::string(kHeader) + "\")");
      continue;
    }
    // "- " lines may appear anywhere after the header and are not checked against `files`.
    if (line.rfind("- ", 0) == 0) {
      manifest.left_in_place.push_back(line.substr(2));
      continue;
    }
    ManifestFile f;
    std::size_t at = 0;
    // Exactly 64 characters are read. A line that ends early yields -1 at its end, so it fails
    // with the same message as a bad digit.
    for (; at < 64; ++at) {
      int high = at < line.size() ? hex_value(line[at]) : -1;
      if (high < 0) return bad("expected 64 hex digits");
      if (at % 2 == 0)
        f.digest[at / 2] = static_cast<std::uint8_t>(high << 4);
      else
        f.digest[at / 2] |= static_cast<std::uint8_t>(high);
    }
    if (at >= line.size() || line[at] != ' ') return bad("expected a blank after the digest");
    ++at;
    std::size_t digits = 0;
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at, ++digits) {
      // The bound (UINT64_MAX - 9) / 10 guarantees that size * 10 + 9 still fits in 64 bits.
      if (f.size > (UINT64_MAX - 9) / 10) return bad("size out of range");
      f.size = f.size * 10 + static_cast<std::uint64_t>(line[at] - '0');
    }
    if (digits == 0 || at >= line.size() || line[at] != ' ')
      return bad("expected a size and an entry");
    // The entry is everything after the blank. It can be empty or contain further blanks.
    f.entry = line.substr(at + 1);
    const std::string entry = f.entry;
    if (!manifest.add(std::move(f))) return bad("entry " + entry + " is given twice");
  }
  // The read failure is taken before close, and a failing close alone also gives BAD.
  const bool failed = file.failed();
  if (!file.close() || failed) {
    problem = "cannot be read";
    return ManifestRead::BAD;
  }
  // A count of zero means the file held no line at all. A file with only the header is OK, with no
  // files listed.
  if (number == 0) {
    problem = "is empty";
    return ManifestRead::BAD;
  }
  return ManifestRead::OK;
}

std::string format_manifest(const Manifest& manifest) {
  // Lines end in CR LF, the file lines come before the "-" lines, and read_manifest accepts both
  // kinds in any order.
  std::string text = std::string(kHeader) + "\r\n";
  for (const ManifestFile& f : manifest.files)
    text += to_hex(f.digest) + " " + std::to_string(f.size) + " " + f.entry + "\r\n";
  for (const std::string& entry : manifest.left_in_place) text += "- " + entry + "\r\n";
  return text;
}

}  // namespace csdkit::installer
