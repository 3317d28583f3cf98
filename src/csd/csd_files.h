// A CSD's files as the library holds them once it has opened the CSD
// (Csd::State of csdkit/csd.h), and the one routine that reads an entry's
// file the way csdinstall reads it.
//
// Everything here reads a CSD the way csdinstall reads it, through the
// installer's own code: the list in text mode in pieces of at most 79
// characters, the level file with its acceptance rules, the entry rules of
// plan_entry, the arena the installer decodes in. So what `test`, `list`,
// `extract` and `check` say about a CSD is what csdinstall will do with it.
//
// Work on many entries is spread over worker threads (common/ordered_work.h);
// each worker has its own decoder, and each entry is expanded with a cleared
// window, so results never depend on the number of workers. The installer
// keeps one decoder for its run, whose window carries from file to file; a
// stream made by the encoder never reaches before its own start, so the two
// agree, and a manifest would catch a stream for which they did not.
//
// Files of the CSD and the image are read without changing their access
// times where the system permits (platform/quiet_read.h): the installer hands
// a CSD file's access time on to the file it installs, so looking at a CSD
// must not change it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "csdkit/csd.h"
#include "csdkit/decoder.h"
#include "installer/level_file.h"
#include "installer/manifest.h"
#include "installer/service_list.h"
#include "platform/file_layer.h"

namespace csdkit::csd {

// Maps backslashes to '/'.
std::string native(const std::string& path);
// A directory path with exactly one '/' at its end.
std::string with_slash(const std::string& directory);
// Creates or truncates `path` and writes `bytes` to it; false on any failure.
bool write_whole_file(const std::string& path, const std::string& bytes);
// The absolute, normal form of a folder's path, without a '/' at its end.
std::string absolute_folder(const std::string& directory);

struct Entry {
  installer::ListPiece piece;  // the entry as read, with its line number
  bool copied = false;         // copied rather than expanded
  std::string origin;          // where it lies beneath the CSD's directory ('/' separators)
  std::string name_problem;    // installer::entry_name_problem, or why the piece was cut
  bool readable_name = false;  // inside the CSD and not empty: its source can be looked at
};

}  // namespace csdkit::csd

// The opened CSD behind csdkit::csd::Csd.
struct csdkit::csd::Csd::State {
  std::string dir;         // as given, with a '/' at its end
  platform::Fd root;       // the CSD's directory, opened (entries are read beneath it)
  int root_error = 0;      // why it could not be opened
  std::string error;       // the same in words, "" when it opened
  std::string level_path;  // the CSD's level file (native path)
  LevelFile level;
  installer::ListRead list = installer::ListRead::CANNOT_OPEN;
  std::vector<Entry> entries;
  std::vector<ListedEntry> listed;  // the same for the public interface
  installer::ManifestRead manifest_state = installer::ManifestRead::ABSENT;
  installer::Manifest manifest;
  std::string manifest_problem;
  bool has_manifest() const { return manifest_state == installer::ManifestRead::OK; }
};

namespace csdkit::csd {

using CsdState = Csd::State;

// What an entry's source gives when the installer copies or expands it.
struct Examined {
  enum Match { NO_MANIFEST, MATCH, MISMATCH, NOT_LISTED };
  bool found = false;  // the source exists and is a regular file
  std::uint64_t packed_size = 0;
  std::time_t mtime = 0;
  struct timespec atime_ns {};  // the source's stamps, which the installer hands on
  struct timespec mtime_ns {};
  bool complete = false;  // read or expanded to its end
  ProblemKind failure_kind = ProblemKind::source_missing;
  std::string failure;  // why not: "is missing", "truncated stream", ...
  std::uint64_t size = 0;
  installer::Digest digest{};
  Match match = NO_MANIFEST;
  bool good() const { return complete && match != MISMATCH && match != NOT_LISTED; }
};

// Copies or expands an entry's source as the installer would (in an arena of
// the installer's size, with a cleared window), hashing the result and
// handing each piece to `sink` when one is given. `read_bytes`, when given,
// counts the bytes read as they are read (for progress); `cancel`, when
// given and set, makes the next read fail (the work is being stopped).
Examined examine(const CsdState& csd, const Entry& entry, Decoder& decoder,
                 const WriteCallback* sink = nullptr,
                 std::atomic<std::uint64_t>* read_bytes = nullptr,
                 const std::atomic<bool>* cancel = nullptr);

// "is missing", or what does not match the manifest; "" when good().
std::string examined_problem(const Examined& e);
// The kind of examined_problem.
ProblemKind examined_kind(const Examined& e);
// The public form of an examined entry (its problems not yet added).
EntryReport entry_report(const Entry& entry, const Examined& x);

// Examines every entry whose source can be looked at, on `jobs` workers;
// `report` (may be empty) sees each in list order on the calling thread;
// `progress` is called as the work goes on.
std::vector<Examined> examine_all(const CsdState& csd, const Options& options,
                                  const std::function<void(std::size_t, const Examined&)>& report);

// What a worker of for_each_entry hands to the work on an entry: its own
// decoder, and what examine() takes to count the bytes read and to stop.
struct EntryWorker {
  Decoder& decoder;
  std::atomic<std::uint64_t>* read_bytes;
  const std::atomic<bool>* cancel;
};
// The worker set-up of every operation on many entries (examine_all,
// extract): `work` runs for every entry on `options.jobs` workers (0: one
// per core), each with its own decoder; `done` (may be empty) sees each
// entry in list order on the calling thread; `options.progress` is called
// as the work goes on, with the entries done and the bytes read, and once
// at the end.
void for_each_entry(const CsdState& csd, const Options& options,
                    const std::function<void(std::size_t, const EntryWorker&)>& work,
                    const std::function<void(std::size_t)>& done);

// Reads a level file by path without printing anything (the installer's
// reader reports on standard error).
LevelFile read_level(const std::string& path, std::string* bytes = nullptr);
LevelFile level_from(const installer::LevelInfo& info);

// The output folder `out` is the CSD's folder or inside it.
bool inside_csd(const CsdState& csd, const std::string& out);

}  // namespace csdkit::csd
