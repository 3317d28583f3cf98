// csdkit public interface: a Corrective Service Diskette as a unit.
//
// A CSD is a folder holding "service.lst" (the entries, one a line), the
// level file QORCPP\TRIVANOS\TRIVANOS.CT4, the files the list names and,
// when `build` made it, the manifest "service.sha" (a SHA-256 per entry).
// Everything here reads a CSD the way csdinstall reads it, through the
// installer's own rules, so what these calls say about a CSD is what the
// installer will do with it.
//
// Shape of every call:
//   - Csd::open reads the folder once (level file, list, manifest); the
//     operations (list, test, check, extract) are const methods on it, and
//     build() makes a new CSD. Each takes an options struct and returns a
//     report struct: results as data, nothing printed. A program formats
//     the report as it likes (the csdkit tool prints text or JSON).
//   - A failure of the whole operation (the CSD folder missing, the image
//     missing, an output folder inside the CSD) is `report.error`, never an
//     exception; `report.ok()` says the operation ran and found nothing
//     wrong. Problems found along the way are `Problem` values with a
//     stable `ProblemKind` a script can tell apart and a sentence for people.
//   - Names are the bytes of the list as read: they need not be valid UTF-8.
//   - Work on entries is spread over `jobs` worker threads (0: one per core);
//     each has its own decoder or encoder, so reports never depend on the
//     number of workers. Callbacks (`progress`, `on_entry`, `on_problem`)
//     are called on the calling thread, in list order, while the work goes
//     on. A callback may throw: the workers are stopped and joined and the
//     exception reaches the caller of the operation; nothing else is lost
//     than the report (extract and build leave no partial file behind).
//   - A Csd object may be used by several threads at once: its operations
//     only read it. Reports own all their data and outlive the Csd.
//
// Memory that runs out in a worker ends that entry with a problem of kind
// `out_of_memory`; a worker thread that cannot start means fewer workers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace csdkit::csd {

// The level file's place, relative to the CSD or the image.
inline constexpr const char* kLevelEntry = "QORCPP\\TRIVANOS\\TRIVANOS.CT4";

enum class EntryKind {
  copy,    // copied as it is (a path holding TRIVANOS or PROJECTS)
  expand,  // a packed stream the installer expands
};

// What the manifest says of an entry's file.
enum class ManifestMatch {
  none,        // the CSD has no manifest, or the file could not be read
  ok,          // the file gives the bytes the manifest names
  mismatch,    // it gives other bytes
  not_listed,  // the manifest does not name the entry
};

// Stable values: scripts may compare them (to_string gives their names,
// lower case with '_').
enum class ProblemKind {
  cannot_open,        // the CSD (or image) folder cannot be opened
  level_file,         // the CSD's level file is missing or not accepted
  list_file,          // service.lst cannot be opened or read to its end
  manifest_file,      // service.sha cannot be read, or names what the list does not
  entry_name,         // a list line the installer cannot take whole
  refused,            // the installer refuses the CSD before changing anything for it
  source_missing,     // the entry's file is not in the CSD
  source_unusable,    // not a regular file, reached through a link, or not openable
  source_unreadable,  // a read failed
  does_not_expand,    // the packed stream is damaged
  reaches_back,       // the stream needs the bytes of the file expanded before it
  out_of_memory,      // more memory than the installer's arena, or than there is
  manifest_mismatch,  // the file gives other bytes than the manifest names
  not_in_manifest,    // the manifest does not name the entry
  marker_missing,     // the image has no marker file
  level_older,        // the CSD's level is older than the image's
  level_unknown,      // the levels cannot be compared
  destination,        // the destination is missing, a folder, or not writable
  no_space,           // the image's file system would fill up
  package_step,       // the package-file update would not happen
  write_failed,       // extract or build could not write a file
};
const char* to_string(ProblemKind kind);
const char* to_string(EntryKind kind);       // "copy", "expand"
const char* to_string(ManifestMatch match);  // "none", "ok", "mismatch", "not_listed"

struct Problem {
  ProblemKind kind = ProblemKind::cannot_open;
  std::string file;  // the entry as listed, or the CSD file at fault ("service.lst")
  int line = 0;      // its list line, 0 when the problem is not a list entry's
  std::string what;  // one sentence, without the file's name: "is missing"
};

// A level file as the installer reads it.
struct LevelFile {
  bool found = false;       // the file could be opened and read
  bool accepted = false;    // of an accepted size, its record inside it
  bool has_number = false;  // its level text has a level number: it can be compared
  std::string problem;      // why it is not accepted or comparable ("" when it is)
  std::uint64_t size = 0;   // its size in bytes, as the file system gives it
  std::uint32_t record_offset = 0;
  std::string level;     // "LCP005"
  int number = 0;        // 5
  std::string identity;  // the product identity as hex: "4c54 00 00 00 000000000000000000"
  std::string description;
};

// Reads the level file at `path`; its bytes go to `content` when given.
LevelFile read_level_file(const std::string& path, std::string* content = nullptr);
// The same for a level file's bytes read by the caller (standard input).
LevelFile read_level_content(const std::string& content);

// An entry of the list, before anything of it is read.
struct ListedEntry {
  std::string name;  // the list line's piece, as the installer reads it
  int line = 0;      // its line number, from 1
  EntryKind kind = EntryKind::expand;
  std::string name_problem;  // why the installer cannot take the name whole ("" when it can)
};

// What reading or expanding an entry's file gave.
struct EntryReport {
  std::string name;
  int line = 0;
  EntryKind kind = EntryKind::expand;
  bool found = false;             // the file is there and regular
  std::uint64_t packed_size = 0;  // its size in the CSD
  std::int64_t mtime = 0;         // its last-write time, seconds since 1970
  bool complete = false;          // read or expanded to its end
  std::uint64_t size = 0;         // the bytes it gives
  std::string sha256;             // of those bytes, hex ("" unless complete)
  ManifestMatch manifest = ManifestMatch::none;
  std::vector<Problem> problems;  // in the order test reports them
};

struct Progress {
  std::size_t files_done = 0;
  std::size_t files_total = 0;
  std::uint64_t bytes_done = 0;   // bytes of the entries read so far
  std::uint64_t bytes_total = 0;  // of all entries (0 when not known)
};

struct Options {
  int jobs = 0;  // worker threads; 0: one per core
  // Called at most ten times a second while the work goes on, and once at its end.
  std::function<void(const Progress&)> progress;
};

struct ListOptions : Options {
  // Each entry as soon as it and every entry before it are done.
  std::function<void(const EntryReport&)> on_entry;
};

enum class ManifestState { absent, ok, unreadable };

struct ListReport {
  std::string error;  // the operation could not run (service.lst cannot be opened)
  LevelFile level;
  ManifestState manifest = ManifestState::absent;
  std::string manifest_problem;
  bool list_complete = true;  // service.lst was read to its end
  std::vector<EntryReport> entries;
  std::vector<std::string> left_in_place;  // files of the base tree the CSD cannot delete
  bool damaged = false;                    // any entry or file of the CSD has a problem
  bool ok() const { return error.empty() && !damaged; }
};

struct TestOptions : Options {
  // Each problem as it is found, in the order of the report.
  std::function<void(const Problem&)> on_problem;
  // Also predict the installed path's MORVEX (csdinstall with ZANTOR set).
  bool installed = false;
  // The PATH the installer will run with (absolute entries count).
  std::string path;
};

struct TestReport {
  std::string error;  // always empty: a CSD that cannot be read is a problem
  std::string level;  // the CSD's level text
  std::size_t entries = 0;
  std::size_t expanded = 0;  // entries that expand to their end
  std::size_t copied = 0;
  bool has_manifest = false;
  std::uint64_t packed_bytes = 0;    // of every entry's file
  std::uint64_t expanded_bytes = 0;  // what they give
  std::vector<Problem> problems;
  bool ok() const { return error.empty() && problems.empty(); }
};

// check reports at its end: it calls `progress` but not `on_problem`.
struct CheckOptions : TestOptions {};

// One entry of the list against the image.
struct CheckedEntry {
  std::string name;
  int line = 0;
  EntryKind kind = EntryKind::expand;
  bool refused = false;        // csdinstall refuses the CSD for it before changing anything
  bool replaces = false;       // a file of the image is replaced (else a new one is made)
  std::string image_name;      // the image's spelling when it differs in case ("" otherwise)
  std::uint64_t size = 0;      // the bytes it gives
  std::uint64_t old_size = 0;  // of the file it replaces
  std::vector<Problem> problems;
};

enum class LevelVerdict { newer, same, older, unknown };

struct CheckReport {
  bool image_opened = false;  // else `before` says why not, and nothing more was looked at
  bool marker_found = false;
  std::string marker_path;  // where the marker file is (or would be)
  LevelVerdict levels = LevelVerdict::unknown;
  std::string new_level, installed_level;
  std::vector<Problem> before;  // problems before the entries: marker, level, list, manifest
  std::vector<CheckedEntry> entries;
  std::vector<Problem> after;  // free space and the package step
  enum class Outcome {
    applies_all,   // every entry and the package step go through
    refused,       // csdinstall would change nothing
    stops,         // it would stop at `stops_at`, keeping what it changed before
    runs_through,  // it installs every entry, but the package step fails
  } outcome = Outcome::applies_all;
  std::string stops_at;
  std::size_t problem_count = 0;
  std::uint64_t packed_bytes = 0, expanded_bytes = 0;
  bool ok() const { return problem_count == 0; }
};

struct ExtractOptions : Options {
  // Each entry that is not written, as it is found (in list order).
  std::function<void(const Problem&)> on_problem;
};

struct ExtractReport {
  std::string error;  // the operation could not run (list unreadable, output inside the CSD)
  std::string out_dir;
  std::size_t written = 0;
  std::uint64_t bytes_written = 0;
  std::vector<Problem> problems;  // one per entry not written
  bool ok() const { return error.empty() && problems.empty(); }
};

class Csd {
 public:
  // Opens the CSD's folder and reads its level file, list and manifest.
  // Never fails: what cannot be read is recorded (see error(), list_state()).
  static Csd open(const std::string& dir);

  Csd(Csd&&) noexcept;
  Csd& operator=(Csd&&) noexcept;
  ~Csd();

  const std::string& dir() const;    // as given, with one '/' at its end
  const std::string& error() const;  // why the folder cannot be opened ("" when it can)
  const LevelFile& level() const;
  bool list_opened() const;    // service.lst could be opened
  bool list_complete() const;  // ... and read to its end
  ManifestState manifest_state() const;
  const std::string& manifest_problem() const;
  const std::vector<ListedEntry>& entries() const;
  const std::vector<std::string>& left_in_place() const;

  // The level and a row per entry (every packed entry is expanded).
  ListReport list(const ListOptions& options = {}) const;
  // Everything csdinstall will meet in the CSD.
  TestReport test(const TestOptions& options = {}) const;
  // What csdinstall would do to the image at `image_dir`, changing nothing.
  CheckReport check(const std::string& image_dir, const CheckOptions& options = {}) const;
  // Writes every file the CSD installs under `out_dir` (made when missing;
  // never the CSD itself or a folder inside it).
  ExtractReport extract(const std::string& out_dir, const ExtractOptions& options = {}) const;

  struct State;  // the implementation's

 private:
  explicit Csd(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

struct BuiltFile {
  std::string name;  // the list line
  EntryKind kind = EntryKind::expand;
  std::uint64_t size = 0;    // its bytes in the tree
  std::uint64_t stored = 0;  // its bytes in the CSD
};

struct BuildOptions : Options {
  std::string new_dir;   // the tree at the new level
  std::string base_dir;  // the tree the CSD applies to ("" for none: every file goes in)
  std::string csd_dir;   // where the CSD is made (missing or an empty folder)
  // Each file as it is stored (in list order).
  std::function<void(const BuiltFile&)> on_file;
  // Each problem as it is found.
  std::function<void(const Problem&)> on_problem;
  // Each note (BuildReport::notes) as it is found, before the files are stored.
  std::function<void(const std::string&)> on_note;
};

struct BuildReport {
  std::string error;               // nothing was made: why
  std::vector<Problem> problems;   // names refused, files that could not be stored
  std::vector<std::string> notes;  // things to know that do not stop the build
  std::string csd_dir;             // where the CSD now is
  std::string level;
  std::vector<BuiltFile> files;
  std::uint64_t bytes_in = 0, bytes_stored = 0;
  std::vector<std::string> left_in_place;
  bool ok() const { return error.empty() && problems.empty(); }
};

// Makes a CSD from a tree laid out like the image. The CSD is made in a
// hidden folder beside csd_dir and renamed there when complete; a failure,
// or a signal the program's ProcessGuard catches, leaves nothing. Hidden
// folders left by builds whose process is gone are removed first.
BuildReport build(const BuildOptions& options);

// Writing level files (csdkit level).
struct LevelWrite {
  std::string error;  // nothing was written: why
  LevelFile written;  // the new file as the installer reads it
  bool ok() const { return error.empty(); }
};
// A copy of the level file `from` at another level text (of the same
// series: its first three characters), every other byte as it was.
LevelWrite copy_level_file(const std::string& from, const std::string& level,
                           const std::string& out);
// A level file from nothing, with the library's default identity.
LevelWrite new_level_file(const std::string& level, const std::string& description,
                          const std::string& out);
// The same two as bytes, for a caller that writes them itself (standard
// output): "" with `content` changed or made, or why not.
std::string set_level_text(std::string& content, const std::string& level);
std::string make_level_content(const std::string& level, const std::string& description,
                               std::string& content);

}  // namespace csdkit::csd
