// A CSD as a unit: the directory that holds "service.lst", its level file
// (QORCPP\TRIVANOS\TRIVANOS.CT4), the files the list names and, when it was
// made by `csdkit build`, the manifest "service.sha".
//
// Everything here reads a CSD the way csdinstall reads it, through the
// installer's own code: the list in text mode in pieces of at most 79
// characters, the level file with its acceptance rules, the entry rules of
// plan_entry, the arena the installer decodes in. So what `test`, `list`,
// `extract` and `check` say about a CSD is what csdinstall will do with it.
//
// Work on many entries is spread over worker threads (parallel.h); each
// worker has its own decoder, and each entry is expanded with a cleared
// window, so results never depend on the number of workers. The installer
// keeps one decoder for its run, whose window carries from file to file; a
// stream made by the encoder never reaches before its own start, so the two
// agree, and a manifest would catch a stream for which they did not.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "csdkit/decoder.h"
#include "installer/level_file.h"
#include "installer/manifest.h"
#include "installer/service_list.h"
#include "platform/file_layer.h"

namespace csdkit::csd {

// The level file's place, relative to the CSD or the image.
inline constexpr const char* LEVEL_ENTRY = "QORCPP\\TRIVANOS\\TRIVANOS.CT4";

// Maps backslashes to '/'.
std::string native(const std::string& path);
// A directory path with exactly one '/' at its end.
std::string with_slash(const std::string& directory);
// Creates or truncates `path` and writes `bytes` to it; false on any failure.
bool write_whole_file(const std::string& path, const std::string& bytes);

struct Entry {
  installer::ListPiece piece;  // the entry as read, with its line number
  bool copied = false;         // copied rather than expanded
  std::string origin;          // where it lies beneath the CSD's directory ('/' separators)
  std::string source;          // the same as a path, for messages
  std::string name_problem;    // installer::entry_name_problem, or why the piece was cut
  bool readable_name = false;  // inside the CSD and not empty: its source can be looked at
};

struct Csd {
  std::string dir;         // as given, with a '/' at its end
  platform::Fd root;       // the CSD's directory, opened (entries are read beneath it)
  int root_error = 0;      // why it could not be opened
  std::string level_path;  // the CSD's level file (native path)
  installer::LevelInfo level;
  installer::ListRead list = installer::ListRead::CANNOT_OPEN;
  std::vector<Entry> entries;
  installer::ManifestRead manifest_state = installer::ManifestRead::ABSENT;
  installer::Manifest manifest;
  std::string manifest_problem;
  bool has_manifest() const { return manifest_state == installer::ManifestRead::OK; }
};

// Opens the CSD's directory and reads its level file, list and manifest (never fails: what cannot
// be read is recorded in the result).
Csd open_csd(const std::string& dir);

// What an entry's source gives when the installer copies or expands it.
struct Examined {
  enum Match { NO_MANIFEST, MATCH, MISMATCH, NOT_LISTED };
  bool found = false;  // the source exists and is a regular file
  std::uint64_t packed_size = 0;
  std::time_t mtime = 0;
  struct timespec atime_ns {};  // the source's stamps, which the installer hands on
  struct timespec mtime_ns {};
  bool complete = false;  // read or expanded to its end
  std::string failure;    // why not: "is missing", "truncated stream", ...
  std::uint64_t size = 0;
  installer::Digest digest{};
  Match match = NO_MANIFEST;
  bool good() const { return complete && match != MISMATCH && match != NOT_LISTED; }
};

// Copies or expands an entry's source as the installer would (in an arena of
// the installer's size, with a cleared window), hashing the result and
// handing each piece to `sink` when one is given.
Examined examine(const Csd& csd, const Entry& entry, Decoder& decoder,
                 const WriteCallback* sink = nullptr);

// "is missing", or what does not match the manifest; "" when good().
std::string examined_problem(const Examined& e);

// "2001-09-21 10:30:00", local time.
std::string format_time(std::time_t t);

}  // namespace csdkit::csd
