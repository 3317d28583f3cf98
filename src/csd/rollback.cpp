// rollback(): the newest applied CSD of the chain taken back, as one
// transaction like the apply it undoes.
//
// First every file the apply left is compared with the SHA-256 its record
// holds: a file changed since (edited, replaced, removed) would be lost by
// putting the old one back, so the rollback refuses and names them, unless
// forced. Then the old files are staged beside their places (linked from the
// backup when it shares their file system, so that the very file comes back
// with its bytes, mode, owner and times; else copied and given them), the
// journal gets its commit mark, the staged files are renamed into place and
// the files the CSD created are removed, in the apply's order (the level
// file and the package file last). The backup is dropped only after the
// renames reached the disk; a run killed on the way is completed by the next
// command from the journal and the still complete backup.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "csd/apply_journal.h"
#include "csd/apply_site.h"
#include "csdkit/apply.h"
#include "platform/durable_files.h"

namespace csdkit::csd {

namespace {

RollbackReport& fail(RollbackReport& report, Failure failure, const std::string& error) {
  report.failure = failure;
  report.error = error;
  return report;
}

void checkpoint(const RollbackOptions& o, ApplyOptions::Checkpoint where, std::size_t step) {
  if (o.checkpoint) o.checkpoint(where, step);
}

// Removes what a rollback staged and its journal; the image has not changed.
void clean_up(ImageSite& site, Folders& folders, const Journal& journal, bool journal_made) {
  for (const JournalEntry& e : journal.entries) {
    int folder = -1;
    std::string name;
    if (e.staged && folders.place(e.target, folder, name) == 0)
      ::unlinkat(folder, e.temporary.c_str(), 0);
  }
  if (journal_made) remove_journal(site);
}

}  // namespace

RollbackReport rollback(const RollbackOptions& o) {
  RollbackReport report;
  ImageSite site;
  Failure failure = Failure::NONE;
  std::string error;
  if (!open_site(o.image_dir, o.backup_dir, site, failure, error))
    return fail(report, failure, error);
  if (o.dry_run) {
    if (journal_exists(site))
      return fail(report, Failure::RECOVERY,
                  "an apply or rollback of this image is unfinished; `csdkit status " + site.path +
                      "` recovers it");
  } else {
    if (!lock_site(site, failure, error)) return fail(report, failure, error);
    report.recovery = recover(site, o.on_event, error);
    if (report.recovery.outcome == Recovery::FAILED) return fail(report, Failure::RECOVERY, error);
  }

  const std::vector<unsigned> numbers =
      open_chain(site, false) == 0 ? chain_numbers(site, true) : std::vector<unsigned>{};
  if (numbers.empty())
    return fail(report, Failure::NOTHING_TO_UNDO,
                "no CSD applied with `csdkit apply` is recorded in " + site.chain_path);
  const std::string number = std::to_string(numbers.front());
  report.backup = site.chain_path + "/" + number;
  platform::Fd backup;
  platform::Fd files;
  std::string text;
  BackupRecord record;
  int e = platform::open_folder_at(site.chain.get(), number, backup);
  if (e == 0) e = platform::open_folder_at(backup.get(), "files", files);
  if (e == 0) e = platform::read_small_file(backup.get(), kRecordName, text);
  if (e != 0 || !parse_record(text, record))
    return fail(report, Failure::FAILED,
                "the backup " + report.backup + " is damaged" +
                    (e != 0 ? std::string(": ") + platform::error_text(e) : std::string()));
  report.level_before = image_level(site);
  report.level_after = record.old_level;

  // What the apply left must still be there as it left it.
  Folders folders(site.image.get());
  for (std::size_t k = 0; k < record.files.size(); ++k) {
    const BackupFile& f = record.files[k];
    int folder = -1;
    std::string name;
    installer::Digest digest{};
    std::uint64_t size = 0;
    e = folders.place(f.target, folder, name);
    if (e == 0) e = digest_at(folder, name, digest, size);
    if (e == ENOENT)
      report.changed.push_back(f.target + " (removed)");
    else if (e != 0)
      report.changed.push_back(f.target + " (" + platform::error_text(e) + ")");
    else if (installer::to_hex(digest) != f.new_sha256 || size != f.new_size)
      report.changed.push_back(f.target);
    struct stat st {};
    if (f.existed && ::fstatat(files.get(), backup_file_name(k).c_str(), &st,
                               AT_SYMLINK_NOFOLLOW) != 0)
      return fail(report, Failure::FAILED,
                  "the backup " + report.backup + " has lost the old " + f.target);
    if (f.existed)
      ++report.restored;
    else
      ++report.removed;
  }
  if (!report.changed.empty() && !o.force) {
    std::string names;
    for (const std::string& c : report.changed) names += (names.empty() ? "" : ", ") + c;
    return fail(report, Failure::CHANGED_FILES,
                std::to_string(report.changed.size()) + " file" +
                    (report.changed.size() == 1 ? " was" : "s were") +
                    " changed since the apply (" + names +
                    "); nothing was rolled back (-f rolls back all the same)");
  }
  if (o.dry_run) return report;

  platform::SignalHold hold;
  Journal journal;
  journal.operation = "rollback";
  journal.backup = report.backup;
  platform::AppendFile journal_file;
  e = journal_file.create(site.parent_fd.get(), site.journal_name, true);
  if (e != 0)
    return fail(report, Failure::FAILED,
                "the journal cannot be made: " + std::string(platform::error_text(e)));
  std::string lines = std::string(kJournalHeader) + "operation rollback\nbackup " +
                      encode_field(report.backup) + "\n";
  for (std::size_t k = 0; k < record.files.size(); ++k) {
    lines += journal_entry_line(k, record.files[k].target);
    JournalEntry je;
    je.target = record.files[k].target;
    je.remove = !record.files[k].existed;
    journal.entries.push_back(je);
  }
  e = journal_file.append(lines);
  for (std::size_t k = 0; e == 0 && k < record.files.size(); ++k) {
    checkpoint(o, ApplyOptions::STAGE, k);
    if (int sig = hold.pending(); sig != 0) {
      clean_up(site, folders, journal, true);
      return fail(report, Failure::FAILED,
                  "stopped by signal " + std::to_string(sig) + "; the image has not changed");
    }
    JournalEntry& je = journal.entries[k];
    if (je.remove) {
      e = journal_file.append("remove " + std::to_string(k) + "\n");
      continue;
    }
    int folder = -1;
    std::string name;
    struct stat st {};
    e = folders.place(je.target, folder, name);
    if (e == 0) e = stage_old_file(files.get(), k, record.files[k], folder, je.temporary, st);
    if (e != 0) {
      error = "the old " + je.target + " cannot be staged: " + platform::error_text(e);
      break;
    }
    je.staged = true;
    je.dev = st.st_dev;
    je.ino = st.st_ino;
    e = journal_file.append(journal_staged_line(k, je.temporary, je.dev, je.ino));
  }
  if (e == 0 && hold.pending() == 0) {
    checkpoint(o, ApplyOptions::COMMIT, 0);
    e = platform::flush_file_system(site.image.get());
    if (e == 0) e = journal_file.append("commit\n");
    if (e == 0) e = journal_file.flush();
    if (e == 0) e = platform::flush_descriptor(site.parent_fd.get());
  }
  if (e != 0 || hold.pending() != 0) {
    clean_up(site, folders, journal, true);
    return fail(report, Failure::FAILED,
                (error.empty() ? (e != 0 ? std::string("the journal cannot be written: ") +
                                               platform::error_text(e)
                                         : std::string("stopped by a signal"))
                               : error) +
                    "; the image has not changed");
  }

  for (std::size_t k = 0; k < journal.entries.size(); ++k) {
    checkpoint(o, ApplyOptions::COMMIT, k + 1);
    const JournalEntry& je = journal.entries[k];
    int folder = -1;
    std::string name;
    e = folders.place(je.target, folder, name);
    if (e == 0 && je.remove && ::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT)
      e = errno;
    if (e == 0 && !je.remove &&
        ::renameat(folder, je.temporary.c_str(), folder, name.c_str()) != 0)
      e = errno;
    if (e != 0)
      return fail(report, Failure::FAILED,
                  "putting back " + je.target + " failed: " + platform::error_text(e) +
                      "; the journal is kept, and the next apply, rollback or status completes "
                      "the rollback");
    emit(o.on_event, je.remove ? ApplyEvent::REMOVED : ApplyEvent::RESTORED, je.target,
         je.remove ? 0 : record.files[k].old.size);
  }
  checkpoint(o, ApplyOptions::COMMIT, journal.entries.size() + 1);
  platform::flush_file_system(site.image.get());
  files.reset();
  backup.reset();
  e = platform::remove_tree(site.chain.get(), number);
  if (e == 0) e = platform::flush_descriptor(site.chain.get());
  checkpoint(o, ApplyOptions::COMMIT, journal.entries.size() + 2);
  if (e != 0)
    return fail(report, Failure::FAILED,
                "the image was rolled back, but its backup " + report.backup +
                    " cannot be dropped: " + platform::error_text(e) +
                    "; the next apply, rollback or status drops it");
  journal_file.close();
  remove_journal(site);
  return report;
}

}  // namespace csdkit::csd
