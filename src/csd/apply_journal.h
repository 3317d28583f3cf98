// The journal of an apply or a rollback, and the record of a backup: the two
// files that let a run that was killed be finished or undone by the next one.
//
// The journal lies beside the image folder PARENT/NAME as
// PARENT/NAME.csd-journal, never inside it, so the image gains nothing and
// csdinstall can refuse while one is there. It is a text file of lines,
// appended as the run goes:
//
//   CSDKIT JOURNAL 1
//   operation apply|rollback
//   backup PATH                  the backup folder the run makes or uses
//   entry I TARGET               the files the run changes, in commit order
//   staged I TEMPORARY DEV INO   entry I's new file, staged beside it
//   remove I                     rollback: entry I is removed at the commit
//   commit                       every staged file is complete and flushed
//
// Before "commit" nothing of the image has changed: recovery removes what was
// staged. After it, the commit may have renamed any prefix of the entries;
// an entry is in place when its destination is the staged file (same device
// and inode), still to do when its temporary is there. A line cut short by a
// crash is ignored: a line counts only with its newline.
//
// The backup record ("record" in the backup's numbered folder) says what the
// commit replaced, one line per entry in the journal's order, and is written
// whole before the commit starts. Fields are separated by blanks; names are
// written with '%', blanks and control characters as %XX.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/durable_files.h"

namespace csdkit::csd {

std::string encode_field(const std::string& text);
std::string decode_field(const std::string& text);

struct JournalEntry {
  std::string target;  // beneath the image folder, '/' separators
  bool staged = false;
  std::string temporary;  // its staged file, in the target's folder
  dev_t dev = 0;
  ino_t ino = 0;
  bool remove = false;  // rollback: removed at the commit
};

struct Journal {
  std::string operation;  // "apply" or "rollback"
  std::string backup;     // absolute path of the backup folder
  std::vector<JournalEntry> entries;
  bool committing = false;
};

// Reads a journal's text; false when it is not one.
bool parse_journal(const std::string& text, Journal& journal);

inline constexpr const char* kJournalHeader = "CSDKIT JOURNAL 1\n";
std::string journal_entry_line(std::size_t index, const std::string& target);
std::string journal_staged_line(std::size_t index, const std::string& temporary, dev_t dev,
                                ino_t ino);

// One file of a backup record.
struct BackupFile {
  enum Kind { ENTRY, LEVEL, PACKAGE };
  Kind kind = ENTRY;
  std::string target;  // beneath the image folder
  bool existed = false;
  bool linked = false;  // the old file is a hard link (else a copy)
  platform::FileFacts old;
  std::uint64_t new_size = 0;
  std::string new_sha256;  // hex
};

struct BackupRecord {
  std::string csd_dir;
  std::string image_dir;
  std::string old_level;
  std::string new_level;
  std::int64_t date = 0;
  std::vector<BackupFile> files;  // in the journal's order
};

std::string format_record(const BackupRecord& record);
bool parse_record(const std::string& text, BackupRecord& record);

// The name of the old file of entry `index` in a backup folder.
std::string backup_file_name(std::size_t index);

}  // namespace csdkit::csd
