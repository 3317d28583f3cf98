// Staging one entry: see stage_entry.h.
#include "installer/stage_entry.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "installer/decode_file.h"
#include "platform/file_io.h"

namespace csdkit::installer {

namespace {

// The reason in words, for `why`.
void tell(std::string* why, const char* what, int error) {
  // A null `why` means the caller wants no reason, and only the returned code reports the failure.
  if (why == nullptr) return;
  *why = what;
  // An error of 0, as for a manifest mismatch, gives the bare reason with no system text after it.
  if (error != 0) {
    *why += ": ";
    *why += platform::error_text(error);
  }
}

// Opens the source and begins the replacement: 0, 10 or 11.
int open_both(int csd_root, const std::string& origin, int image_root, const std::string& target,
              platform::Fd& source, platform::Replacement& staged, bool named, std::string* why) {
  struct stat st {};
  // The source is opened first, so when it fails no replacement has been begun and there is
  // nothing to discard.
  if (int error = platform::open_source_beneath(csd_root, origin, source, st); error != 0) {
    tell(why, "the file on the CSD cannot be opened", error);
    return DECODE_SOURCE_OPEN_FAILED;
  }
  platform::Place to;
  // The replacement is begun only once the destination's place beneath the image has been found; a
  // failure of either step is reported as code 11.
  int error = platform::place_beneath(image_root, target, to);
  // Stale temporaries are not swept here; the run sweeps each folder once.
  if (error == 0) error = staged.begin(to, !named, /*sweep=*/false);
  if (error != 0) {
    tell(why, "the new file cannot be created", error);
    return DECODE_DESTINATION_CREATE_FAILED;
  }
  return 0;
}

// Checks what was written, stamps it with the source's times and finishes
// it: 0, 13 or 15. `staged` is discarded on failure.
int check_and_finish(platform::Fd& source, const ManifestFile* expected, Sha256& sha,
                     std::uint64_t written, platform::Replacement& staged, bool flush,
                     std::string* why) {
  // The size is tested first, so the digest is finished only when the sizes agree; with no
  // `expected` nothing is compared.
  if (expected != nullptr && (written != expected->size || sha.finish() != expected->digest)) {
    staged.discard();
    tell(why, "its contents do not match the service.sha file", 0);
    return DECODE_BAD_STREAM;
  }
  // The stamps as the source shows them now that it has been read.
  struct stat st {};
  // The times are read only now, after the whole source has been read; release() hands the
  // descriptor to the file layer's close, so a failed close is seen.
  if (::fstat(source.get(), &st) != 0 || platform::file_ops().close(source.release()) != 0) {
    // errno is saved before discard(), whose calls could change it.
    const int error = errno;
    staged.discard();
    tell(why, "the file on the CSD cannot be examined or closed", error);
    return DECODE_BAD_STREAM;
  }
  if (int error = staged.stamp(st.st_atim, st.st_mtim); error != 0) {
    staged.discard();
    tell(why, "the new file cannot be stamped", error);
    return DECODE_BAD_STREAM;
  }
  // finish() flushes only when `flush` is set, and its failure is reported as a write failure,
  // code 13.
  if (int error = staged.finish(flush); error != 0) {
    tell(why, "the new file cannot be written", error);
    return DECODE_WRITE_FAILED;
  }
  return DECODE_OK;
}

}  // namespace

// Opens both sides, lets the decoder write its output through `write` into the replacement, then
// hands the result to check_and_finish.
int stage_entry(Decoder& decoder, int csd_root, const std::string& origin, int image_root,
                const std::string& target, std::uint32_t seed, const ManifestFile* expected,
                platform::Replacement& staged, bool named, bool flush, std::string* why) {
  platform::Fd source;
  if (int result = open_both(csd_root, origin, image_root, target, source, staged, named, why);
      result != 0)
    return result;

  // With a manifest, the bytes are hashed as they are written.
  Sha256 sha;
  // Counts every byte passed to the replacement, so check_and_finish can compare it with the
  // manifest's size.
  std::uint64_t written = 0;
  int write_error = 0;
  // The write error is kept so that, when the decoder stops on a refused callback, the reason
  // carries that write's system text; returning false tells the decoder to stop.
  WriteCallback write = [&](const std::uint8_t* data, std::size_t size) {
    if (expected != nullptr) sha.update(data, size);
    written += size;
    write_error = staged.write(data, size);
    return write_error == 0;
  };
  const DecodeOutcome outcome = decode_file(decoder, source.get(), write, seed);
  // On any decoder failure the replacement is discarded and the decoder's result code is returned
  // unchanged; the reason comes from the write error, the read error or the decoder's own text.
  if (outcome.result != DECODE_OK) {
    staged.discard();
    if (why != nullptr) {
      if (outcome.error == Error::write_failed)
        tell(why, "the new file cannot be written", write_error);
      else if (outcome.error == Error::read_failed)
        tell(why, "the file on the CSD cannot be read", outcome.read_error);
      else
        *why = outcome.cause;
    }
    return outcome.result;
  }
  return check_and_finish(source, expected, sha, written, staged, flush, why);
}

int stage_copy(int csd_root, const std::string& origin, int image_root, const std::string& target,
               const ManifestFile* expected, platform::Replacement& staged, bool named, bool flush,
               std::string* why) {
  platform::Fd source;
  if (int result = open_both(csd_root, origin, image_root, target, source, staged, named, why);
      result != 0)
    return result;
  const platform::FileOps& ops = platform::file_ops();
  Sha256 sha;
  std::uint64_t written = 0;
  std::uint8_t buffer[65536];
  for (;;) {
    // errno is cleared first, so a negative read that sets no errno is reported as EIO rather than
    // a stale value.
    errno = 0;
    long n = ops.read(source.get(), buffer, sizeof buffer);
    if (n < 0) {
      const int error = errno != 0 ? errno : EIO;
      staged.discard();
      tell(why, "the file on the CSD cannot be read", error);
      return DECODE_READ_FAILED;
    }
    // A read of 0 ends the copy; a 150000-byte file, for example, takes reads of 65536, 65536,
    // 18928 and then 0.
    if (n == 0) break;
    const auto size = static_cast<std::size_t>(n);
    // The bytes are hashed even with no manifest, because the digest is compared only when
    // `expected` is given.
    sha.update(buffer, size);
    written += size;
    if (int error = staged.write(buffer, size); error != 0) {
      staged.discard();
      tell(why, "the new file cannot be written", error);
      return DECODE_WRITE_FAILED;
    }
  }
  // The same checks as for an expansion, so a size or digest mismatch gives 15.
  return check_and_finish(source, expected, sha, written, staged, flush, why);
}

}  // namespace csdkit::installer
