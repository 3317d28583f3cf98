// The image folder, its journal and backup chain, and recovery: see
// apply_site.h.
#include "csd/apply_site.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <span>

#include "installer/install_paths.h"
#include "installer/level_file.h"
#include "platform/durable_files.h"
#include "platform/image_lock.h"
#include "platform/tree_removal.h"

namespace csdkit::csd {

namespace {

// Manages the image for apply and rollback: it opens the image and the folder above it, takes the
// lock, finds or makes the backup chain folder, and recovers a run whose journal was left beside
// the image. When recover finds a journal, it picks one of three paths. Before the commit, it
// deletes the staged files. An interrupted apply is completed if every entry still waits or is in
// place, and otherwise reversed from its backup. An interrupted rollback is driven forward. Every
// successful path removes the journal last, so a crash during recovery leaves the journal to guide
// the next attempt.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder part and the last name of an absolute path.
void split_path(const std::string& path, std::string& folder, std::string& name) {
  // The path must contain a slash: "/a" splits into "/" and "a", and "/x/y" into "/x" and "y".
  const std::string::size_type slash = path.rfind('/');
  folder = slash == 0 ? "/" : path.substr(0, slash);
  name = path.substr(slash + 1);
}

// An empty result means the path could not be resolved.
std::string real_path(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return "";
  return resolved;
}

// Whether the folder at `path` (or, while it does not exist, the nearest
// folder above it that does) lies inside the folder `inside`.
bool lies_within(const std::string& path, const struct stat& inside) {
  // Climbs textually until some folder opens, then walks up through ".." descriptors comparing
  // device and inode, so the answer rests on where the folder really is, not on how its path is
  // spelt. The walk stops false at the root, where ".." is the folder itself, or after 4096 steps.
  std::filesystem::path p = std::filesystem::absolute(path).lexically_normal();
  platform::Fd folder;
  while (platform::open_folder(p.string(), folder) != 0) {
    // Not even the root folder could be opened.
    if (p == p.root_path()) return false;
    p = p.parent_path();
  }
  for (int depth = 0; depth < 4096; ++depth) {
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0) return false;
    if (same_file(st, inside)) return true;
    platform::Fd up;
    if (platform::open_folder_at(folder.get(), "..", up) != 0) return false;
    struct stat up_st {};
    if (::fstat(up.get(), &up_st) != 0 || same_file(up_st, st)) return false;
    folder = std::move(up);
  }
  return false;
}

// A name for a temporary of this process beside a file, one the file
// layer's sweep recognises once the process is gone.
std::string restore_temporary_name() {
  // The process id plus a counter that rises per call keeps the names from one process distinct,
  // each ending in the fixed tail.
  static unsigned counter = 0;
  return ".csdkit-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "77.tmp";
}

bool present(int folder, const std::string& name, struct stat* st = nullptr) {
  struct stat local {};
  // Looks at the name itself, not at what a link there points to; st, when given, receives the
  // facts.
  return ::fstatat(folder, name.c_str(), st != nullptr ? st : &local, AT_SYMLINK_NOFOLLOW) == 0;
}

bool in_place(int folder, const std::string& name, const JournalEntry& e) {
  struct stat st {};
  // True when the staged file the journal recorded, matched by device and inode, now sits at the
  // destination name, meaning its commit rename happened. An unstaged entry is never in place.
  return e.staged && present(folder, name, &st) && st.st_dev == e.dev && st.st_ino == e.ino;
}

int open_backup(const std::string& path, platform::Fd& folder) {
  return platform::open_folder(path, folder);
}

// Removes the backup folder with its contents, then flushes the parent so the removal lasts. A
// parent that no longer exists counts as success.
int remove_backup(const std::string& path) {
  std::string parent;
  std::string name;
  split_path(path, parent, name);
  platform::Fd folder;
  if (int error = platform::open_folder(parent, folder); error != 0)
    return error == ENOENT ? 0 : error;
  if (int error = platform::remove_tree_at(folder.get(), name.c_str()); error != 0) return error;
  return platform::flush_descriptor(folder.get());
}

bool read_record_at(const std::string& backup, BackupRecord& record) {
  platform::Fd folder;
  std::string text;
  // True only when the backup's record file opens, reads and parses.
  return open_backup(backup, folder) == 0 &&
         platform::read_small_file(folder.get(), kRecordName, text) == 0 &&
         parse_record(text, record);
}

}  // namespace

void emit(const EventSink& events, ApplyEvent::Kind kind, const std::string& entry,
          std::uint64_t size, const std::string& sha256, const std::string& text) {
  // Does nothing without a sink; otherwise it fills one event and calls the sink before returning.
  if (!events) return;
  ApplyEvent e;
  e.kind = kind;
  e.entry = entry;
  e.size = size;
  e.sha256 = sha256;
  e.text = text;
  events(e);
}

// Fills site in order: the image descriptor, its real path, parent and name, the parent
// descriptor, the journal name and the chain path. The root is refused because the journal must
// sit in a folder above the image. The parent's entry for the name must be the very folder already
// opened, otherwise the site is refused.
bool open_site(const std::string& image_dir, const std::string& backup_dir, ImageSite& site,
               Failure& failure, std::string& error) {
  if (int e = platform::open_folder(image_dir, site.image); e != 0) {
    failure = Failure::NOT_AN_IMAGE;
    error = "the image folder " + image_dir + " cannot be opened: " + platform::error_text(e);
    return false;
  }
  site.path = real_path(image_dir);
  if (site.path.empty() || site.path == "/") {
    failure = Failure::USAGE;
    error = "the image folder " + image_dir + " has no folder above it to keep its journal in";
    return false;
  }
  split_path(site.path, site.parent, site.name);
  struct stat image_st {};
  struct stat named_st {};
  if (int e = platform::open_folder(site.parent, site.parent_fd);
      e != 0 || ::fstat(site.image.get(), &image_st) != 0 ||
      ::fstatat(site.parent_fd.get(), site.name.c_str(), &named_st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_file(image_st, named_st)) {
    failure = Failure::NOT_AN_IMAGE;
    error = "the folder that holds the image, " + site.parent + ", cannot be opened";
    return false;
  }
  site.journal_name = site.name + kJournalSuffix;
  if (backup_dir.empty()) {
    // By default the chain sits beside the image, named as the image's path followed by
    // kBackupSuffix.
    site.chain_path = site.parent + (site.parent == "/" ? "" : "/") + site.name + kBackupSuffix;
  } else {
    const std::string real = real_path(backup_dir);
    // A backup folder that does not exist yet cannot be resolved, so its normalised absolute path
    // is used instead. Trailing slashes are then trimmed so split_path finds the last name.
    site.chain_path =
        !real.empty() ? real : std::filesystem::absolute(backup_dir).lexically_normal().string();
    while (site.chain_path.size() > 1 && site.chain_path.back() == '/') site.chain_path.pop_back();
    // A backup inside the image would add to the image, which must gain nothing from the run.
    if (lies_within(site.chain_path, image_st)) {
      failure = Failure::USAGE;
      error = "the backup folder " + backup_dir + " lies inside the image; choose one outside it";
      return false;
    }
  }
  return true;
}

bool lock_site(ImageSite& site, Failure& failure, std::string& error) {
  const int e = platform::lock_folder(site.image.get(), platform::IMAGE_LOCK_WAIT_MS);
  if (e == 0) return true;
  failure = Failure::LOCK_BUSY;
  // EWOULDBLOCK is reported as another run holding the lock; any other error is reported as a lock
  // failure.
  error = e == EWOULDBLOCK
              ? "another run (csdinstall, apply or rollback) is changing the image " + site.path +
                    "; try again once it has ended"
              : "the image " + site.path + " cannot be locked: " + platform::error_text(e);
  return false;
}

// Opens the chain folder once and keeps it in site.chain, so later calls return at once. With
// create, a missing folder is made with mode 0700 and the parent is flushed so the new entry
// lasts.
int open_chain(ImageSite& site, bool create) {
  if (site.chain) return 0;
  std::string parent;
  std::string name;
  split_path(site.chain_path, parent, name);
  platform::Fd parent_fd;
  if (int e = platform::open_folder(parent, parent_fd); e != 0) return e;
  int e = platform::open_folder_at(parent_fd.get(), name, site.chain);
  if (e == ENOENT && create) {
    e = platform::make_folder(parent_fd.get(), name, 0700, site.chain);
    if (e == 0) e = platform::flush_descriptor(parent_fd.get());
  }
  return e;
}

std::vector<unsigned> chain_numbers(const ImageSite& site, bool complete_only) {
  std::vector<unsigned> numbers;
  std::vector<std::string> names;
  if (!site.chain || platform::folder_names(site.chain.get(), names) != 0) return numbers;
  for (const std::string& n : names) {
    // Only names of one to nine digits without a leading zero count: "12" is kept, while "012" and
    // "tmp" are skipped. Nine digits stay below 2^32, so stoul's result fits an unsigned.
    if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos ||
        n[0] == '0')
      continue;
    // With complete_only, a numbered folder counts only once its record file is present.
    if (complete_only && !present(site.chain.get(), n + "/" + kRecordName)) continue;
    numbers.push_back(static_cast<unsigned>(std::stoul(n)));
  }
  // Reverse iterators sort in descending order, so 3, 12, 7 become 12, 7, 3.
  std::sort(numbers.rbegin(), numbers.rend());
  return numbers;
}

bool journal_exists(const ImageSite& site) {
  return present(site.parent_fd.get(), site.journal_name);
}

int remove_journal(ImageSite& site) {
  // A journal that is already gone counts as removed; the parent is flushed so the removal
  // survives a crash.
  if (::unlinkat(site.parent_fd.get(), site.journal_name.c_str(), 0) != 0 && errno != ENOENT)
    return errno;
  return platform::flush_descriptor(site.parent_fd.get());
}

// Splits target at its last '/': "A/B/C.TXT" gives folder A/B and name C.TXT, and a bare name uses
// the image folder. An empty, "." or ".." last name gives EISDIR. Opened folders are owned by
// open_, so returned descriptors stay valid as long as this Folders does.
int Folders::place(const std::string& target, int& folder, std::string& name) {
  const std::string::size_type slash = target.rfind('/');
  name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return EISDIR;
  if (slash == std::string::npos) {
    folder = image_;
    return 0;
  }
  const std::string path = target.substr(0, slash);
  auto found = open_.find(path);
  if (found == open_.end()) {
    platform::Fd fd;
    if (int e = platform::open_beneath(image_, path, O_RDONLY | O_DIRECTORY, fd); e != 0) return e;
    found = open_.emplace(path, std::move(fd)).first;
  }
  folder = found->second.get();
  return 0;
}

std::vector<int> Folders::all() const {
  // The image folder first, then every folder place has opened.
  std::vector<int> folders{image_};
  for (const auto& [path, fd] : open_) folders.push_back(fd.get());
  return folders;
}

int digest_at(int folder, const std::string& name, installer::Digest& digest, std::uint64_t& size) {
  platform::Fd in;
  // Opens with open_quietly, as read_level_bytes does, then digests the descriptor and reports the
  // size alongside.
  if (int e = platform::open_quietly(folder, name, in); e != 0) return e;
  return installer::digest_fd(in.get(), digest, size);
}

// Recreates the old file under a fresh temporary beside the destination. For a linked backup this
// is a hard link to the stored copy, falling back to a copy where a link cannot be made; otherwise
// it is a copy carrying the old facts. On success st holds the temporary's facts; on failure the
// temporary is unlinked.
int stage_old_file(int backup_folder, std::size_t index, const BackupFile& file, int folder,
                   std::string& temporary, struct stat& st) {
  temporary = restore_temporary_name();
  const std::string stored = backup_file_name(index);
  int e = 0;
  if (file.linked) {
    if (::linkat(backup_folder, stored.c_str(), folder, temporary.c_str(), 0) != 0) e = errno;
    // A backup moved to another file system, or one that takes no links.
    if (e == EXDEV || e == EPERM || e == EMLINK || e == EOPNOTSUPP)
      e = platform::copy_file_as(backup_folder, stored, folder, temporary, file.old);
  } else {
    e = platform::copy_file_as(backup_folder, stored, folder, temporary, file.old);
  }
  if (e == 0 && ::fstatat(folder, temporary.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) e = errno;
  if (e != 0) ::unlinkat(folder, temporary.c_str(), 0);
  return e;
}

int restore_file(int backup_folder, std::size_t index, const BackupFile& file, int folder,
                 const std::string& name, const EventSink& events) {
  // A file that did not exist before the apply is undone by deleting it; an already absent name is
  // fine.
  if (!file.existed) {
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
    emit(events, ApplyEvent::REMOVED, file.target);
    return 0;
  }
  std::string temporary;
  struct stat st {};
  int e = stage_old_file(backup_folder, index, file, folder, temporary, st);
  // Renaming the staged old file over the name means the name holds either the new file or the old
  // one at every moment.
  if (e == 0 && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    e = errno;
    ::unlinkat(folder, temporary.c_str(), 0);
  }
  if (e != 0) return e;
  emit(events, ApplyEvent::RESTORED, file.target, file.old.size);
  return 0;
}

// Reads at most LEVEL_FILE_MAX + 1 bytes, so a longer file still shows as over the limit. A file
// that cannot be placed or opened gives empty bytes.
std::string read_level_bytes(int root, const std::string& relative) {
  // Read without changing its last-access time: the image's files stay
  // exactly as they were when the run changes nothing.
  platform::Place place;
  platform::Fd file;
  std::string bytes;
  if (platform::place_beneath(root, relative, place) != 0 ||
      platform::open_quietly(place.folder.get(), place.name, file) != 0)
    return bytes;
  char buffer[installer::LEVEL_FILE_MAX + 1];
  std::size_t have = 0;
  while (have < sizeof buffer) {
    long n = platform::read_some(file.get(), buffer + have, sizeof buffer - have);
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  bytes.assign(buffer, have);
  return bytes;
}

std::string image_level(const ImageSite& site) {
  const installer::TargetRoot root{site.path + "/", ""};
  const std::string name = installer::image_name(
      site.image.get(), root, std::string("QORCPP\\TRIVANOS\\") + installer::LEVEL_FILE_NAME);
  const std::string bytes = read_level_bytes(site.image.get(), name);
  const std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                           bytes.size());
  std::string level;
  std::string same;
  // The image's bytes are passed as both sides only to have them parsed; the level written to the
  // first output slot is returned and the second is discarded.
  installer::compare_level_contents(span, span, level, same);
  return level;
}

// Undoes an apply entry by entry, last first. Each entry whose staged file is in place is restored
// from the record and the backup's files folder, and every staged temporary is then unlinked.
// Errors do not stop the walk: the first is returned and the backup is kept. Only when everything
// succeeded is the image flushed and the backup removed.
int reverse_apply(ImageSite& site, const Journal& journal, Folders& folders,
                  const EventSink& events, std::string& error) {
  BackupRecord record;
  platform::Fd backup;
  // The record must hold exactly one file per journal entry, written in journal order, so index k
  // means the same entry in both.
  const bool have_record = read_record_at(journal.backup, record) &&
                           record.files.size() == journal.entries.size() &&
                           open_backup(journal.backup + "/files", backup) == 0;
  int first_error = 0;
  for (std::size_t k = journal.entries.size(); k-- > 0;) {
    const JournalEntry& e = journal.entries[k];
    int folder = -1;
    std::string name;
    if (int err = folders.place(e.target, folder, name); err != 0) {
      if (first_error == 0) first_error = err;
      continue;
    }
    // An entry not yet renamed still holds its old file, so only its temporary needs removing.
    if (in_place(folder, name, e)) {
      if (!have_record) {
        if (first_error == 0) first_error = ENOENT;
        error = "the backup " + journal.backup + " is missing or damaged";
        continue;
      }
      if (int err = restore_file(backup.get(), k, record.files[k], folder, name, events);
          err != 0) {
        if (first_error == 0) first_error = err;
        error = "cannot put back " + e.target + " from the backup " + journal.backup + ": " +
                platform::error_text(err);
        continue;
      }
      emit(events, ApplyEvent::UNDONE, e.target);
    }
    // The result is ignored, since the temporary may already have been renamed away or never made.
    if (e.staged) ::unlinkat(folder, e.temporary.c_str(), 0);
  }
  if (first_error != 0) return first_error;
  platform::flush_file_system(site.image.get());
  return remove_backup(journal.backup);
}

Recovery recover(ImageSite& site, const EventSink& events, std::string& error) {
  Recovery r;
  std::string text;
  int e = platform::read_small_file(site.parent_fd.get(), site.journal_name, text);
  // With no journal, the default Recovery is returned and nothing is touched.
  if (e == ENOENT) return r;
  const std::string journal_path = site.parent + "/" + site.journal_name;
  if (e != 0) {
    r.outcome = Recovery::FAILED;
    error = "the journal " + journal_path + " cannot be read: " + platform::error_text(e);
    return r;
  }
  Journal journal;
  if (!parse_journal(text, journal)) {
    // Cut short before its first entries reached the disk, nothing was staged
    // that the journal could name; what was left beside the files is swept
    // by the file layer once its process is gone.
    if (text.find('\n') == std::string::npos || text.rfind("CSDKIT JOURNAL 1\n", 0) == 0) {
      // Reached for text with no complete line yet, or text that starts with the journal header
      // but does not parse, such as a header whose operation line never reached the disk.
      r.outcome = Recovery::STAGING_REMOVED;
      r.text = "an unfinished run had left an empty journal; the image had not changed";
      if (int err = remove_journal(site); err != 0) {
        r.outcome = Recovery::FAILED;
        error = "cannot remove the journal " + journal_path + ": " + platform::error_text(err);
      }
      emit(events, ApplyEvent::RECOVERED, "", 0, "", r.text);
      return r;
    }
    // Any other text is left in place, and recovery fails, so nothing of unknown origin is
    // deleted.
    r.outcome = Recovery::FAILED;
    error = "the journal " + journal_path +
            " is not one this program wrote; look at the image and remove it by hand";
    return r;
  }
  r.operation = journal.operation;
  Folders folders(site.image.get());
  // Before the commit the image is untouched. Staged files named by the journal are unlinked, then
  // every opened folder is swept of stale temporaries. Only an apply's backup is removed.
  if (!journal.committing) {
    std::size_t removed = 0;
    for (const JournalEntry& entry : journal.entries) {
      int folder = -1;
      std::string name;
      // A target whose folder cannot be placed is skipped.
      if (folders.place(entry.target, folder, name) != 0) continue;
      if (entry.staged && ::unlinkat(folder, entry.temporary.c_str(), 0) == 0) ++removed;
    }
    for (int folder : folders.all()) removed += platform::remove_stale_temporaries(folder);
    if (journal.operation == "apply" && !journal.backup.empty()) {
      if (int err = remove_backup(journal.backup); err != 0) {
        r.outcome = Recovery::FAILED;
        error = "cannot remove the unfinished backup " + journal.backup + ": " +
                platform::error_text(err);
        return r;
      }
    }
    r.outcome = Recovery::STAGING_REMOVED;
    r.text = "an " + journal.operation + " had been stopped while staging; " +
             std::to_string(removed) + " staged file" + (removed == 1 ? "" : "s") +
             " removed, the image had not changed";
  } else if (journal.operation == "apply") {
    // Completion is possible only when every entry is staged and either still waits as a temporary
    // or is already in place. A single entry that fails this makes the whole apply be reversed.
    bool complete = true;
    for (const JournalEntry& entry : journal.entries) {
      int folder = -1;
      std::string name;
      if (!entry.staged || folders.place(entry.target, folder, name) != 0 ||
          !(present(folder, entry.temporary) || in_place(folder, name, entry))) {
        complete = false;
        break;
      }
    }
    // Renames the remaining temporaries in journal order, skipping entries already in place. A
    // failed rename switches to reversal, which handles the mix of done and pending entries.
    for (std::size_t k = 0; complete && k < journal.entries.size(); ++k) {
      const JournalEntry& entry = journal.entries[k];
      int folder = -1;
      std::string name;
      folders.place(entry.target, folder, name);
      if (present(folder, entry.temporary) &&
          ::renameat(folder, entry.temporary.c_str(), folder, name.c_str()) != 0)
        complete = false;
    }
    if (complete) {
      platform::flush_file_system(site.image.get());
      r.outcome = Recovery::COMMIT_COMPLETED;
      r.text = "an apply had been stopped during its commit; the commit was completed";
    } else {
      // reverse_apply may already have set error naming the entry that failed; the generic text is
      // used only when it did not.
      if (int err = reverse_apply(site, journal, folders, events, error); err != 0) {
        r.outcome = Recovery::FAILED;
        if (error.empty())
          error = "cannot undo the unfinished apply: " + std::string(platform::error_text(err));
        return r;
      }
      r.outcome = Recovery::COMMIT_REVERSED;
      r.text =
          "an apply had been stopped during its commit and could not be completed; it was undone "
          "from its backup";
    }
  } else {
    // An interrupted rollback is driven forward in journal order. Removals are unlinked, pending
    // temporaries are renamed, and any entry neither pending nor in place is restored again from
    // the backup.
    BackupRecord record;
    platform::Fd backup;
    const bool have_record = read_record_at(journal.backup, record) &&
                             record.files.size() == journal.entries.size() &&
                             open_backup(journal.backup + "/files", backup) == 0;
    for (std::size_t k = 0; k < journal.entries.size(); ++k) {
      const JournalEntry& entry = journal.entries[k];
      int folder = -1;
      std::string name;
      int err = folders.place(entry.target, folder, name);
      if (err == 0 && entry.remove) {
        if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) err = errno;
      } else if (err == 0 && entry.staged && present(folder, entry.temporary)) {
        if (::renameat(folder, entry.temporary.c_str(), folder, name.c_str()) != 0) err = errno;
      } else if (err == 0 && !in_place(folder, name, entry)) {
        // Without a usable record, such an entry cannot be restored, and ENOENT stops the
        // recovery.
        err = have_record ? restore_file(backup.get(), k, record.files[k], folder, name, events)
                          : ENOENT;
      }
      if (err != 0) {
        r.outcome = Recovery::FAILED;
        error = "cannot complete the unfinished rollback at " + entry.target + ": " +
                platform::error_text(err);
        return r;
      }
    }
    platform::flush_file_system(site.image.get());
    // The backup is dropped only after every entry succeeded and the image was flushed.
    if (int err = remove_backup(journal.backup); err != 0) {
      r.outcome = Recovery::FAILED;
      error = "cannot drop the backup " + journal.backup + ": " + platform::error_text(err);
      return r;
    }
    r.outcome = Recovery::COMMIT_COMPLETED;
    r.text = "a rollback had been stopped during its commit; the rollback was completed";
  }
  // The journal goes last; every failure above returned early and kept it for the next run.
  if (int err = remove_journal(site); err != 0) {
    r.outcome = Recovery::FAILED;
    error = "cannot remove the journal " + journal_path + ": " + platform::error_text(err);
    return r;
  }
  emit(events, ApplyEvent::RECOVERED, "", 0, "", r.text);
  return r;
}

}  // namespace csdkit::csd
