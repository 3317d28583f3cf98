// Reading a CSD and looking at its entries: see csd.h.
#include "csd/csd.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

#include "csdkit/sais60.h"
#include "installer/decode_file.h"
#include "platform/arena.h"
#include "platform/file_io.h"

namespace csdkit::csd {

// Returns a new string; the argument is not changed.
std::string native(const std::string& path) {
  return platform::native_path(path.c_str());
}

// Trailing slashes collapse to one. "a//" gives "a/", "/" stays "/", and an empty string becomes
// "/".
std::string with_slash(const std::string& directory) {
  std::string d = directory;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  if (d.empty() || d.back() != '/') d += '/';
  return d;
}

bool write_whole_file(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // A failing fclose also counts, since buffered bytes are written at close. On any failure a
  // partly written file may be left behind.
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

// Each field is filled from its own file, and failures are kept as states or texts. Entries keep
// the list's order and line numbers.
Csd open_csd(const std::string& dir) {
  Csd csd;
  csd.dir = with_slash(dir);
  csd.root_error = platform::open_folder(csd.dir, csd.root);
  csd.level_path = csd.dir + native(LEVEL_ENTRY);
  csd.level = installer::inspect_level_file(csd.level_path.c_str());

  std::vector<installer::ListPiece> pieces;
  csd.list = installer::read_service_list((csd.dir + installer::SERVICE_LIST_NAME).c_str(), pieces);
  for (installer::ListPiece& piece : pieces) {
    Entry e;
    e.copied = installer::is_copied_entry(piece.text);
    e.origin = native(piece.text);
    e.source = csd.dir + e.origin;
    e.name_problem = installer::entry_name_problem(piece.text);
    // A piece cut from a too-long line replaces any name problem with this one, since the
    // installer would read the line as several entries.
    if (piece.cut)
      e.name_problem = "is a piece of line " + std::to_string(piece.line) +
                       ", which is longer than " + std::to_string(installer::ENTRY_NAME_MAX) +
                       " characters: the installer reads it as several entries";
    // Only non-empty names that stay inside the CSD are ever opened by examine.
    e.readable_name = !piece.text.empty() && installer::stays_inside(piece.text);
    e.piece = std::move(piece);
    csd.entries.push_back(std::move(e));
  }
  csd.manifest_state = installer::read_manifest((csd.dir + installer::MANIFEST_NAME).c_str(),
                                                csd.manifest, csd.manifest_problem);
  return csd;
}

Examined examine(const Csd& csd, const Entry& entry, Decoder& decoder, const WriteCallback* sink) {
  Examined e;
  // Looked up before the source is read, so an unlisted entry is known even when reading fails.
  const installer::ManifestFile* expected =
      csd.has_manifest() ? csd.manifest.find(entry.piece.text) : nullptr;
  // Opened as the installer opens it: beneath the CSD's directory, through
  // no link, a regular file only.
  platform::Fd in;
  struct stat st {};
  const int error = csd.root_error != 0
                        ? csd.root_error
                        : platform::open_source_beneath(csd.root.get(), entry.origin, in, st);
  if (error != 0) {
    e.failure = error == ENOENT                       ? std::string("is missing")
                : error == platform::FILE_NOT_REGULAR ? std::string("is not a regular file")
                : error == platform::FILE_PASSES_LINK
                    ? std::string("is reached through a symbolic link, which the installer refuses")
                    : std::string("cannot be opened: ") + platform::error_text(error);
    return e;
  }
  e.found = true;
  e.packed_size = static_cast<std::uint64_t>(st.st_size);
  e.mtime = st.st_mtim.tv_sec;
  e.atime_ns = st.st_atim;
  e.mtime_ns = st.st_mtim;
  auto read = [&](std::uint8_t* buffer, std::size_t size) -> long {
    return platform::file_ops().read(in.get(), buffer, size);
  };

  installer::Sha256 sha;
  bool sink_failed = false;
  // Every byte is hashed and counted before the sink sees it. Once the sink fails, take returns
  // false, which ends the copy loop or the decode.
  auto take = [&](const std::uint8_t* data, std::size_t size) {
    sha.update(data, size);
    e.size += size;
    if (sink != nullptr && !sink_failed && !(*sink)(data, size)) sink_failed = true;
    return !sink_failed;
  };

  if (entry.copied) {
    // A copied entry is read in 64 KiB pieces until read returns 0 (complete) or a negative value.
    std::uint8_t buffer[65536];
    for (;;) {
      long n = read(buffer, sizeof buffer);
      if (n < 0) {
        e.failure = "cannot be read";
        break;
      }
      if (n == 0) {
        e.complete = true;
        break;
      }
      if (!take(buffer, static_cast<std::size_t>(n))) break;
    }
  } else {
    // A new arena of the installer's size for each expanded entry. It is detached from the decoder
    // after decoding and before the arena is freed at return.
    std::unique_ptr<platform::FixedArena> arena =
        platform::FixedArena::create(installer::DECODE_ARENA_SIZE);
    if (!arena) {
      e.failure = "no memory for the decode arena";
      return e;
    }
    decoder.set_memory_resource(arena->resource());
    decoder.clear_window();
    Error decoded;
    try {
      decoded = decoder.decode(read, take, INSTALLER_SEED);
    } catch (const std::bad_alloc&) {
      decoded = Error::out_of_memory;
    }
    decoder.set_memory_resource(nullptr);
    if (decoded == Error::ok && decoder.stats().reached_before_start) {
      // The installer expands it after the file before it in its window;
      // what it gives there cannot be known from this file alone.
      e.failure =
          "reaches back before its own start, so it expands to what the file "
          "decoded before it leaves behind";
    } else if (decoded == Error::ok) {
      e.complete = true;
    } else if (!sink_failed) {
      e.failure = decoded == Error::out_of_memory
                      ? "needs more memory than the installer's decode arena of " +
                            std::to_string(installer::DECODE_ARENA_SIZE) + " bytes"
                      : std::string("does not expand: ") + decoder.error_detail();
    }
  }
  if (sink_failed) e.failure = "cannot be written";
  e.digest = sha.finish();
  // The stamps as the source shows them once read, as the installer takes them.
  if (::fstat(in.get(), &st) == 0) {
    e.atime_ns = st.st_atim;
    e.mtime_ns = st.st_mtim;
  }
  // Without a manifest, and for a listed entry not read to its end, match stays NO_MANIFEST.
  if (csd.has_manifest()) {
    if (expected == nullptr)
      e.match = Examined::NOT_LISTED;
    else if (e.complete)
      e.match = expected->digest == e.digest && expected->size == e.size ? Examined::MATCH
                                                                         : Examined::MISMATCH;
  }
  return e;
}

std::string examined_problem(const Examined& e) {
  if (!e.failure.empty()) return e.failure;
  if (e.match == Examined::NOT_LISTED) return "is not in the manifest";
  if (e.match == Examined::MISMATCH)
    return "does not match the manifest: it gives " + std::to_string(e.size) +
           " bytes with SHA-256 " + installer::to_hex(e.digest).substr(0, 16) + "...";
  return "";
}

// Local time from localtime_r; the 32-byte buffer holds the 19 characters of this format.
std::string format_time(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

}  // namespace csdkit::csd
