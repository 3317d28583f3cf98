// Applying a CSD to a copied CD-ROM image all or nothing, and taking it back.
//
// apply() makes the installer's image-path changes with the installer's own
// rules (the marker file, the service levels, the list with its copied and
// expanded entries and its case-insensitive names, the manifest, the
// package-file update), but as one transaction:
//
//   1. the checks, then an exclusive lock on the opened image folder (the
//      lock csdinstall takes too);
//   2. a journal beside the image, PARENT/NAME.csd-journal for the image
//      folder PARENT/NAME, naming every entry;
//   3. staging: every entry is copied or expanded into a named temporary
//      beside its destination, checked (complete stream, manifest) and
//      recorded in the journal; nothing of the image has changed yet;
//   4. the package-file update: QUILBEX runs in the CSD's folder on a copy of
//      the image's KELDO.PKG kept in the backup, and the KELDO.OUT it writes
//      there is staged to replace KELDO.PKG;
//   5. the backup of everything the commit replaces (the old files, linked
//      when on the same file system, else copied; their mode, owner and
//      times; which files did not exist; the old and new levels; the SHA-256
//      of every file as installed) in a numbered folder of the backup chain,
//      PARENT/NAME.csd-backup/N/ unless another folder is given;
//   6. the commit: the journal is marked and flushed, the staged files are
//      renamed into place in list order with the level file last and
//      KELDO.PKG after it, the folders are flushed and the journal removed.
//
// A failure before the commit removes every staged file and leaves the image
// as it was, to the byte, mode, owner and time; a failure during the commit
// is undone from the backup. A process killed at any point leaves its
// journal: the next apply(), rollback() or status() on that image recovers
// first (removing staged temporaries, or completing or reversing the commit)
// and reports what it did, so the image is wholly at one level or the other.
//
// rollback() undoes the newest applied CSD of the chain the same way
// (staged, journaled, committed), refusing when a file it would put back or
// remove was changed since the apply, unless forced. status() reports the
// image's level and the chain, newest first.
//
// Nothing here prints. Events go to the options' callback on the calling
// thread; the outcome is the returned report. While apply() or rollback()
// runs, SIGINT, SIGTERM and SIGHUP are held back on the calling thread: one
// that comes while staging stops the run cleanly (everything staged is
// removed) and is then let through; one that comes during the commit waits
// until the commit is complete. Programs started here get them at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace csdkit::csd {

// One action, for a progress display or a log.
struct ApplyEvent {
  enum Kind {
    RECOVERED,       // an unfinished run was recovered (text says how)
    LEVELS,          // the levels were compared: text is the installer's line
                     // "About to install service level NEW over service level OLD"
    STAGED,          // an entry was staged beside its destination
    PACKAGE_UPDATE,  // QUILBEX ran; text holds what it printed
    BACKED_UP,       // an old file was put in the backup (text: "linked" or "copied")
    REPLACED,        // a staged file replaced an image file
    CREATED,         // a staged file became a new image file
    UNDONE,          // a failure during the commit was undone from the backup
    RESTORED,        // rollback: an old file was put back
    REMOVED,         // rollback: a file the CSD created was removed
    NOTE,            // anything else worth a line
  };
  Kind kind = NOTE;
  std::string entry;        // the entry as listed, or the image file's name
  std::uint64_t size = 0;   // bytes of the file the action leaves in place
  std::string sha256;       // its SHA-256 in hex, when known
  std::string text;
};

using EventSink = std::function<void(const ApplyEvent&)>;

// What a command found and did about an unfinished run before its own work.
struct Recovery {
  enum Outcome {
    NONE,              // no journal
    STAGING_REMOVED,   // killed while staging: staged files removed, nothing had changed
    COMMIT_COMPLETED,  // killed during the commit: the commit was completed (new level)
    COMMIT_REVERSED,   // killed during the commit: it was undone (old level)
    FAILED,            // the journal could not be recovered (see the report's error)
  };
  Outcome outcome = NONE;
  std::string operation;  // "apply" or "rollback"
  std::string text;       // a sentence for the user
};

// Why a whole operation did not go through.
enum class Failure {
  NONE,
  USAGE,          // the options cannot be used (a backup folder inside the image, ...)
  NOT_AN_IMAGE,   // the image folder or its marker file is missing
  CSD_UNUSABLE,   // list, level file or manifest cannot be read, or the list is refused
  LEVEL_OLDER,    // the CSD's level is older than the image's
  LEVEL_UNKNOWN,  // the levels cannot be compared
  LOCK_BUSY,      // another run holds the image
  RECOVERY,       // an unfinished run could not be recovered
  CHANGED_FILES,  // rollback: files were changed since the apply (see changed)
  NOTHING_TO_UNDO,
  FAILED,         // staging, backup, package update or commit failed; nothing changed
};

// A problem with one entry.
struct ApplyProblem {
  std::string entry;
  std::string what;
};

struct ApplyOptions {
  std::string csd_dir;
  std::string image_dir;   // with or without its trailing '/'
  std::string backup_dir;  // the backup chain's folder; "" for PARENT/NAME.csd-backup
  bool dry_run = false;    // check and measure only: nothing is made or changed
  EventSink on_event;
  // For tests of crash safety: called at each checkpoint of the run, STAGE
  // before each entry is staged (index in list order) and COMMIT before each
  // step of the commit (0 is the journal's mark, k the k-th rename, then the
  // flush of the folders and the journal's removal).
  enum Checkpoint { STAGE, COMMIT };
  std::function<void(Checkpoint, std::size_t)> checkpoint;
};

// A planned entry, as the dry run reports it.
struct PlannedEntry {
  std::string entry;         // as listed
  std::string image_name;    // as the image spells it, beneath the image
  bool copied = false;       // copied rather than expanded
  bool exists = false;       // replaces a file (else creates one)
  std::uint64_t size = 0;    // bytes it installs
  std::uint64_t old_size = 0;
};

struct ApplyReport {
  Failure failure = Failure::NONE;
  std::string error;  // one line when failure != NONE
  bool ok() const { return failure == Failure::NONE; }
  std::vector<ApplyProblem> problems;  // entries that made the run fail
  Recovery recovery;
  std::string old_level;  // the image's level text before
  std::string new_level;  // the CSD's
  bool same_level = false;
  std::vector<PlannedEntry> entries;
  std::size_t replaced = 0;
  std::size_t created = 0;
  std::uint64_t installed_bytes = 0;
  bool package_updated = false;
  std::string backup;  // the folder of this apply's backup
  bool undone = false;  // the commit failed and was undone from the backup
  // The dry run's space figures: bytes the staged files and the backup
  // copies need at their peak, and bytes free where they go.
  std::uint64_t staging_bytes = 0;
  std::uint64_t free_bytes = 0;
  bool enough_space = true;
};

ApplyReport apply(const ApplyOptions& options);

struct RollbackOptions {
  std::string image_dir;
  std::string backup_dir;  // "" for PARENT/NAME.csd-backup
  bool dry_run = false;    // say what would be done, change nothing
  bool force = false;      // go on over files changed since the apply
  EventSink on_event;
  std::function<void(ApplyOptions::Checkpoint, std::size_t)> checkpoint;
};

struct RollbackReport {
  Failure failure = Failure::NONE;
  std::string error;
  bool ok() const { return failure == Failure::NONE; }
  Recovery recovery;
  std::vector<std::string> changed;  // files changed since the apply
  std::string level_before;          // the image's level before the rollback
  std::string level_after;           // and after it
  std::size_t restored = 0;
  std::size_t removed = 0;
  std::string backup;  // the backup it used (dropped once done)
};

RollbackReport rollback(const RollbackOptions& options);

// One applied CSD of the chain.
struct AppliedCsd {
  unsigned number = 0;      // the backup's number: the higher, the newer
  std::string folder;       // the backup's folder
  std::string csd_dir;      // where the CSD was applied from
  std::string old_level;
  std::string new_level;
  std::int64_t date = 0;    // seconds since the epoch, when it was committed
  std::size_t replaced = 0;
  std::size_t created = 0;
  std::uint64_t backup_bytes = 0;  // bytes of the old files it holds
};

struct StatusOptions {
  std::string image_dir;
  std::string backup_dir;
  EventSink on_event;
};

struct StatusReport {
  Failure failure = Failure::NONE;
  std::string error;
  bool ok() const { return failure == Failure::NONE; }
  Recovery recovery;
  std::string level;              // the image's level text ("" when unreadable)
  std::string backup;             // the chain's folder
  std::vector<AppliedCsd> chain;  // newest first
};

StatusReport status(const StatusOptions& options);

// The words for a Failure, for tools ("lock busy", ...).
const char* failure_name(Failure failure);

}  // namespace csdkit::csd
