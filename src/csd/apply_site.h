// What apply, rollback and status share: the image folder with the places
// beside it (the journal, the backup chain), the opened folders of the
// entries, and the recovery of an unfinished run.
//
// The image folder PARENT/NAME is taken by its real path, so that one image
// named two ways (relative, absolute, through a link) has one journal and
// one chain. The journal is PARENT/NAME.csd-journal; the chain is
// PARENT/NAME.csd-backup unless the caller names another folder, and holds
// one numbered folder per applied CSD (1, 2, ...), the highest the newest.
// A numbered folder counts only once its record is there: one without it is
// what a run that was stopped before its commit left, and the next run that
// finds it removes it.
//
// Recovery happens under the image's lock. A journal without its commit mark
// is undone: the staged files and the run's backup folder are removed. With
// the mark, an apply is completed when every entry's staged file is still
// there or already in place, and otherwise reversed from the backup; a
// rollback is completed, its files put back again from the backup where a
// staged file went missing.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "csd/apply_journal.h"
#include "csdkit/apply.h"
#include "installer/manifest.h"
#include "platform/file_layer.h"

namespace csdkit::csd {

inline constexpr const char* kJournalSuffix = ".csd-journal";
inline constexpr const char* kBackupSuffix = ".csd-backup";
inline constexpr const char* kRecordName = "record";

struct ImageSite {
  std::string path;    // the image folder's real path, without a trailing '/'
  std::string parent;  // the folder it lies in
  std::string name;    // its name there
  platform::Fd parent_fd;
  platform::Fd image;
  std::string journal_name;  // in parent
  std::string chain_path;    // the backup chain's folder
  platform::Fd chain;        // opened once it exists
  int lock_error = 0;
};

// Opens the image folder and its parent and works out the journal and the
// chain (`backup_dir` empty for the default). False with `error` and
// `failure` set when the folder cannot be used.
bool open_site(const std::string& image_dir, const std::string& backup_dir, ImageSite& site,
               Failure& failure, std::string& error);
// Takes the image's lock (waiting a short time). False with the error set.
bool lock_site(ImageSite& site, Failure& failure, std::string& error);
// Opens the chain's folder, making it (0700) when `create`. 0, ENOENT when
// it is not there and not made, or an error.
int open_chain(ImageSite& site, bool create);
// The numbers of the chain's folders, highest first; with `complete_only`
// only those that hold a record.
std::vector<unsigned> chain_numbers(const ImageSite& site, bool complete_only);
// Whether a journal lies beside the image.
bool journal_exists(const ImageSite& site);

// The opened folders of files beneath the image, each opened once.
class Folders {
 public:
  explicit Folders(int image) : image_(image) {}
  // The folder of `target` and the name in it; an error of the file layer.
  int place(const std::string& target, int& folder, std::string& name);
  // Every folder opened so far.
  std::vector<int> all() const;

 private:
  int image_;
  std::map<std::string, platform::Fd> open_;
};

// SHA-256 and size of the regular file `name` in `folder`, read without
// touching its last-access time.
int digest_at(int folder, const std::string& name, installer::Digest& digest, std::uint64_t& size);

// Makes a temporary beside `name` in `folder` that is the old file of entry
// `index` of a backup: the backup's own file linked there when it was
// linked, else a copy with the recorded mode, owner and times. `temporary`
// receives its name, `st` its status.
int stage_old_file(int backup_folder, std::size_t index, const BackupFile& file, int folder,
                   std::string& temporary, struct stat& st);

// A level file's bytes beneath `root`, read through no link and no further
// than one byte past the largest accepted size; "" when it cannot be read.
std::string read_level_bytes(int root, const std::string& relative);
// The level text of the image's level file, "" when it is not accepted.
std::string image_level(const ImageSite& site);

// Puts the old file of a backup record back at its place (or removes the
// file when there was none): linked or copied from the backup folder into a
// temporary beside it, then renamed. `events` gets RESTORED or REMOVED.
int restore_file(int backup_folder, std::size_t index, const BackupFile& file, int folder,
                 const std::string& name, const EventSink& events);

// Undoes the entries of an apply that are in place, from the backup, and
// removes every staged file left; then removes the backup folder.
int reverse_apply(ImageSite& site, const Journal& journal, Folders& folders,
                  const EventSink& events, std::string& error);

// Finds a journal beside the image and recovers it (the caller holds the
// lock). A report without a journal says NONE.
Recovery recover(ImageSite& site, const EventSink& events, std::string& error);

// Removes the journal and flushes its folder.
int remove_journal(ImageSite& site);

void emit(const EventSink& events, ApplyEvent::Kind kind, const std::string& entry,
          std::uint64_t size = 0, const std::string& sha256 = "", const std::string& text = "");

}  // namespace csdkit::csd
