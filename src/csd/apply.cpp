// apply(): a CSD applied to an image as one transaction. See
// include/csdkit/apply.h for the steps and apply_site.h for the journal and
// its recovery.
//
// The order of what reaches the disk is the point of this file:
//   - the journal names every file before the first temporary is made, and
//     each staged temporary after it is made, so a run killed while staging
//     leaves nothing that the next run cannot find and remove;
//   - the staged files, the old files linked or copied into the backup and
//     the backup's record are all on the disk (one flush of each file
//     system instead of one per file) before the journal gets its commit
//     mark, and the mark is flushed before the first rename;
//   - the renames are flushed before the journal goes.
// A failure before the mark removes what was made; a failure after it is
// undone from the backup, so the image never stays between two levels.
#include "csdkit/apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>

#include "csd/apply_journal.h"
#include "csd/apply_plan.h"
#include "csd/apply_site.h"
#include "csdkit/csd.h"
#include "csdkit/sais60.h"
#include "installer/stage_entry.h"
#include "platform/durable_files.h"
#include "platform/file_layer.h"
#include "platform/tree_removal.h"

namespace csdkit::csd {

namespace {

// The program is run from the CSD's folder to rebuild the package file. Its arguments are the path
// of the KELDO.PKG copy in the backup's work folder and this package name, and update_package then
// stages the KELDO.OUT it leaves in that folder.
constexpr const char* kPackageProgram = "QUILBEX";
constexpr const char* kFullPackage = "FULL.PKG";

// One staged file: where it is and what it holds.
struct Staged {
  // Set by keep_staged once the temporary is recorded. clean_up unlinks only the temporaries of
  // entries that have it set.
  bool done = false;
  std::string temporary;
  // dev and ino identify the temporary's file. Together with its name, they go into the journal's
  // staged line and into the journal entry for its commit position.
  dev_t dev = 0;
  ino_t ino = 0;
  // Size and hex SHA-256 come from the manifest entry when there is one, or from reading the
  // staged file back. back_up records them as the new file's size and digest.
  std::uint64_t size = 0;
  std::string sha256;
};

class ApplyRun {
 public:
  ApplyRun(const ApplyOptions& options, ApplyReport& report) : options_(options), report_(report) {}

  void run();

 private:
  // Records the failure kind and message and returns false, so a step can end with `return
  // fail(...)`. A later call overwrites what an earlier one wrote.
  bool fail(Failure failure, const std::string& error) {
    report_.failure = failure;
    report_.error = error;
    return false;
  }
  void checkpoint(ApplyOptions::Checkpoint where, std::size_t step) {
    if (options_.checkpoint) options_.checkpoint(where, step);
  }
  // Returns true when a signal is pending, the inverse of fail()'s false, so callers chain
  // `!interrupted(hold) && ...`. The message names the signal by number and by strsignal text.
  bool interrupted(const platform::SignalHold& hold) {
    if (int sig = hold.pending(); sig != 0)
      return !fail(Failure::FAILED, std::string("stopped by signal ") + std::to_string(sig) + " (" +
                                        ::strsignal(sig) + "); the image has not changed");
    return false;
  }

  void dry_run();
  bool start_journal();
  bool journal_line(const std::string& line);
  bool stage(std::size_t i, Decoder& decoder);
  // Records the file staged in `replacement` for item i, the commit's k-th
  // file: its temporary's name and identity, its size and SHA-256 (those
  // of `expected`, or read back from the file), in staged_ and the journal
  // as held here (the caller writes the journal's line). False after
  // fail() when the file cannot be read back (`what` names it).
  bool keep_staged(std::size_t i, std::size_t k, platform::Replacement& replacement,
                   const installer::ManifestFile* expected, const std::string& what);
  bool make_backup_folder();
  bool update_package();
  bool back_up();
  bool commit();
  void clean_up();

  // Both are references, so the run must not outlive the options and report it is given. apply()
  // ensures this by running it as a temporary.
  const ApplyOptions& options_;
  ApplyReport& report_;
  ImageSite site_;
  Plan plan_;
  std::unique_ptr<Folders> folders_;
  std::vector<Staged> staged_;
  std::vector<std::size_t> slot_;  // each item's place in the commit order
  platform::AppendFile journal_file_;
  Journal journal_;  // what the journal says, kept in step with it
  // Lets clean_up remove the journal only when this run created it.
  bool journal_made_ = false;
  std::string backup_path_;
  // Open only once make_backup_folder has made the numbered folder. clean_up removes that folder
  // only in that case.
  platform::Fd backup_;
  platform::Fd backup_files_;
  BackupRecord record_;
};

void ApplyRun::run() {
  Failure failure = Failure::NONE;
  std::string error;
  if (!open_site(options_.image_dir, options_.backup_dir, site_, failure, error)) {
    fail(failure, error);
    return;
  }
  // A dry run takes no lock and changes nothing, so it refuses while a journal exists instead of
  // recovering.
  if (options_.dry_run) {
    if (journal_exists(site_)) {
      fail(Failure::RECOVERY, "an apply or rollback of this image is unfinished; `csdkit status " +
                                  site_.path + "` recovers it");
      return;
    }
  } else {
    // Recovery of an earlier unfinished run happens only once the lock is held. If recovery fails,
    // the run stops before any plan is made.
    if (!lock_site(site_, failure, error)) {
      fail(failure, error);
      return;
    }
    report_.recovery = recover(site_, options_.on_event, error);
    if (report_.recovery.outcome == Recovery::FAILED) {
      fail(Failure::RECOVERY, error);
      return;
    }
  }
  // make_plan is given the report, and a false result ends the run with no further fail() here.
  if (!make_plan(options_.csd_dir, site_, plan_, report_)) return;
  emit(options_.on_event, ApplyEvent::LEVELS, "", 0, "",
       "About to install service level " + plan_.new_level + " over service level " +
           plan_.old_level);
  folders_ = std::make_unique<Folders>(site_.image.get());
  // The report lists only the entries that will really be installed. The package item and
  // superseded items are left out.
  for (const PlanItem& item : plan_.items) {
    if (item.kind == PlanItem::PACKAGE || item.superseded) continue;
    PlannedEntry p;
    p.entry = item.list.line;
    p.image_name = item.target;
    p.copied = item.list.copied;
    p.exists = item.exists;
    report_.entries.push_back(p);
  }
  if (options_.dry_run) {
    dry_run();
    return;
  }
  // Temporaries that runs killed long ago left in these folders go first,
  // each folder read once (staging itself does not sweep).
  for (const PlanItem& item : plan_.items) {
    int folder = -1;
    std::string name;
    folders_->place(item.target, folder, name);
  }
  for (int folder : folders_->all()) platform::remove_stale_temporaries(folder);

  // The hold lives until run() returns, covering staging, backup and commit.
  platform::SignalHold hold;
  staged_.resize(plan_.items.size());
  slot_.assign(plan_.items.size(), 0);
  // Inverts the commit order. Example: commit {2, 0, 1} gives slot_[2]=0, slot_[0]=1 and
  // slot_[1]=2, so item 0's staged line is the journal's position 1.
  for (std::size_t k = 0; k < plan_.commit.size(); ++k) slot_[plan_.commit[k]] = k;
  // If the journal cannot be made, ok is false and the staging loop never starts. clean_up then
  // removes only what exists.
  bool ok = start_journal();
  {
    // One Decoder is reused for every decoded item. The package item is skipped because
    // update_package stages it later, from the program's output.
    Decoder decoder;
    for (std::size_t i = 0; ok && i < plan_.items.size(); ++i) {
      if (plan_.items[i].kind == PlanItem::PACKAGE) continue;
      checkpoint(ApplyOptions::STAGE, i);
      ok = !interrupted(hold) && stage(i, decoder);
    }
  }
  // The order matters. The backup folder must exist before update_package, because its work folder
  // lives inside it. back_up needs the size and digest of every staged file, the package's
  // included, so it comes last.
  ok = ok && !interrupted(hold) && make_backup_folder() && update_package() && !interrupted(hold) &&
       back_up() && !interrupted(hold);
  // Every failure up to here comes before the commit mark. clean_up removes the temporaries, the
  // backup folder and the journal, leaving the image as it was.
  if (!ok) {
    clean_up();
    return;
  }
  commit();
}

void ApplyRun::dry_run() {
  // What csdinstall's dry run finds, every entry expanded and checked.
  CheckOptions check;
  if (const char* path = std::getenv("PATH")) check.path = path;
  const CheckReport checked = plan_.csd->check(site_.path + "/", check);
  // staged sums the new files' sizes, all held in the image's file system at once. copies sums the
  // old sizes, which count only when the backup chain is on another file system and must hold
  // copies.
  std::uint64_t staged = 0;
  std::uint64_t copies = 0;
  auto take = [&](const std::vector<Problem>& problems) {
    for (const Problem& p : problems)
      if (p.kind != ProblemKind::no_space)  // csdinstall's one-at-a-time figure, not ours
        report_.problems.push_back({p.file, p.what});
  };
  take(checked.before);
  for (const CheckedEntry& c : checked.entries) {
    take(c.problems);
    staged += c.size;
    copies += c.old_size;
  }
  take(checked.after);
  // Entries are matched to checked ones by name. An entry the check did not list keeps its sizes
  // at 0.
  for (PlannedEntry& p : report_.entries)
    for (const CheckedEntry& c : checked.entries)
      if (c.name == p.entry) {
        p.size = c.size;
        p.old_size = c.old_size;
      }
  // Staging holds every new file at once, beside the old ones. The backup
  // links the old files where it shares their file system, else copies them.
  struct statvfs image_fs {};
  struct stat image_st {};
  struct stat chain_st {};
  ::fstat(site_.image.get(), &image_st);
  // With false, open_chain is not asked to make the chain. If it cannot be opened, or sits on the
  // image's device, the old sizes are not weighed against any free space.
  const bool chain_apart = open_chain(site_, false) == 0 &&
                           ::fstat(site_.chain.get(), &chain_st) == 0 &&
                           chain_st.st_dev != image_st.st_dev;
  report_.staging_bytes = staged;
  if (::fstatvfs(site_.image.get(), &image_fs) == 0)
    report_.free_bytes = static_cast<std::uint64_t>(image_fs.f_bavail) * image_fs.f_frsize;
  // Example: 100000 free blocks of 4096 bytes give 409600000 free bytes. Staging 500000000 bytes
  // then sets enough_space false.
  report_.enough_space = report_.staging_bytes <= report_.free_bytes;
  if (chain_apart) {
    struct statvfs chain_fs {};
    if (::fstatvfs(site_.chain.get(), &chain_fs) == 0 &&
        copies > static_cast<std::uint64_t>(chain_fs.f_bavail) * chain_fs.f_frsize)
      report_.enough_space = false;
  }
  // Problems come before space. Only the first problem becomes the error text, and the rest stay
  // in report_.problems.
  if (!report_.problems.empty())
    fail(Failure::FAILED, report_.problems.front().entry + ": " + report_.problems.front().what);
  else if (!report_.enough_space)
    fail(Failure::FAILED, "not enough free space: staging needs " +
                              std::to_string(report_.staging_bytes) + " bytes, " +
                              std::to_string(report_.free_bytes) + " are free");
}

// Appends whole lines with no flush of its own. commit() flushes the journal and its folder before
// the first rename.
bool ApplyRun::journal_line(const std::string& line) {
  if (int e = journal_file_.append(line); e != 0)
    return fail(Failure::FAILED, "the journal " + site_.parent + "/" + site_.journal_name +
                                     " cannot be written: " + platform::error_text(e));
  return true;
}

bool ApplyRun::start_journal() {
  if (int e = journal_file_.create(site_.parent_fd.get(), site_.journal_name, true); e != 0)
    return fail(Failure::FAILED, "the journal " + site_.parent + "/" + site_.journal_name +
                                     " cannot be made: " + platform::error_text(e));
  journal_made_ = true;
  // journal_ mirrors the file: one JournalEntry per commit position k, holding its target. It is
  // what reverse_apply is given if a rename fails.
  journal_.operation = "apply";
  std::string text = std::string(kJournalHeader) + "operation apply\n";
  for (std::size_t k = 0; k < plan_.commit.size(); ++k) {
    const std::string& target = plan_.items[plan_.commit[k]].target;
    text += journal_entry_line(k, target);
    JournalEntry e;
    e.target = target;
    journal_.entries.push_back(e);
  }
  // Lines that are staged but committed from a later line are named too, so
  // that their folders are swept if the run is killed.
  return journal_line(text);
}

bool ApplyRun::stage(std::size_t i, Decoder& decoder) {
  const PlanItem& item = plan_.items[i];
  platform::Replacement replacement;
  std::string why;
  // Copied entries are copied from the CSD as they are, and the rest are decoded under
  // INSTALLER_SEED. Either way, the result is a temporary in the target's folder, held by
  // `replacement`.
  const int result =
      item.list.copied
          ? installer::stage_copy(plan_.root.get(), item.list.origin, site_.image.get(),
                                  item.target, item.expected, replacement, true, false, &why)
          : installer::stage_entry(decoder, plan_.root.get(), item.list.origin, site_.image.get(),
                                   item.target, INSTALLER_SEED, item.expected, replacement, true,
                                   false, &why);
  if (result != 0) {
    report_.problems.push_back({item.list.line, why});
    return fail(Failure::FAILED, item.list.line + ": " + why + "; the image has not changed");
  }
  // A superseded item is still staged, so its errors still fail the run. It gets no slot, no
  // Staged record and no journal line.
  if (item.superseded) return true;  // dropped with `replacement`
  const std::size_t k = slot_[i];
  if (!keep_staged(i, k, replacement, item.expected, item.list.line + ": the staged file"))
    return false;
  const Staged& s = staged_[i];
  emit(options_.on_event, ApplyEvent::STAGED, item.list.line, s.size, s.sha256);
  // The staged line is written only after keep_staged, so the journal never names a temporary that
  // was not made.
  return journal_line(journal_staged_line(k, s.temporary, s.dev, s.ino));
}

bool ApplyRun::keep_staged(std::size_t i, std::size_t k, platform::Replacement& replacement,
                           const installer::ManifestFile* expected, const std::string& what) {
  Staged& s = staged_[i];
  struct stat st {};
  ::fstat(replacement.fd(), &st);
  s.temporary = replacement.temporary_name();
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  installer::Digest digest{};
  // With a manifest entry, its digest and size are used as they are, without reading the file.
  // Otherwise digest_at reads the temporary back to get them.
  if (expected != nullptr) {
    digest = expected->digest;
    s.size = expected->size;
  } else if (int e = digest_at(replacement.folder(), s.temporary, digest, s.size); e != 0) {
    return fail(Failure::FAILED, what + " cannot be read back: " + platform::error_text(e));
  }
  s.sha256 = installer::to_hex(digest);
  // After release(), removing the temporary is left to clean_up through `done`.
  replacement.release();
  s.done = true;
  JournalEntry& je = journal_.entries[k];
  je.staged = true;
  je.temporary = s.temporary;
  je.dev = s.dev;
  je.ino = s.ino;
  return true;
}

bool ApplyRun::make_backup_folder() {
  if (int e = open_chain(site_, true); e != 0)
    return fail(Failure::FAILED, "the backup folder " + site_.chain_path +
                                     " cannot be made: " + platform::error_text(e));
  // A numbered folder without its record is what a run stopped before its
  // commit left behind.
  const std::vector<unsigned> all = chain_numbers(site_, false);
  const std::vector<unsigned> complete = chain_numbers(site_, true);
  // Any numbered folder without a record is removed before a number is chosen, so an unfinished
  // backup does not keep its number.
  for (unsigned n : all)
    if (std::find(complete.begin(), complete.end(), n) == complete.end())
      platform::remove_tree_at(site_.chain.get(), std::to_string(n).c_str());
  // The new number is one past the first complete number chain_numbers returns. Example: a front
  // of 4 gives folder 5, and no complete backup gives 1.
  const unsigned number = complete.empty() ? 1 : complete.front() + 1;
  backup_path_ = site_.chain_path + "/" + std::to_string(number);
  // Named in the journal before it is made, so that it is never left behind.
  journal_.backup = backup_path_;
  if (!journal_line("backup " + encode_field(backup_path_) + "\n")) return false;
  int e = platform::make_folder(site_.chain.get(), std::to_string(number), 0700, backup_);
  // The files folder holds the old files, each under backup_file_name(k) for its commit position
  // k.
  if (e == 0) e = platform::make_folder(backup_.get(), "files", 0700, backup_files_);
  if (e != 0)
    return fail(Failure::FAILED, "the backup folder " + backup_path_ +
                                     " cannot be made: " + platform::error_text(e));
  report_.backup = backup_path_;
  return true;
}

bool ApplyRun::update_package() {
  // The package item, when the plan has one, is last in commit order. Without it the step emits a
  // note instead of failing.
  if (plan_.commit.empty() || plan_.items[plan_.commit.back()].kind != PlanItem::PACKAGE) {
    emit(options_.on_event, ApplyEvent::NOTE, "KELDO.PKG", 0, "",
         "the image has no KELDO.PKG: the package file update is left out");
    return true;
  }
  const std::size_t i = plan_.commit.back();
  const PlanItem& item = plan_.items[i];
  platform::Fd work;
  // The program is given a copy of the image's KELDO.PKG, made in work with the original's file
  // facts, not the image's own file. Its output goes to work/output.
  int e = platform::make_folder(backup_.get(), "work", 0700, work);
  int folder = -1;
  std::string name;
  if (e == 0) e = folders_->place(item.target, folder, name);
  if (e == 0) {
    struct stat st {};
    e = ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    if (e == 0)
      e = platform::copy_file_as(folder, name, work.get(), "KELDO.PKG", platform::facts_of(st));
  }
  platform::AppendFile output;
  if (e == 0) e = output.create(work.get(), "output", false);
  if (e != 0)
    return fail(Failure::FAILED, "the copy of KELDO.PKG for the package update cannot be made: " +
                                     std::string(platform::error_text(e)));
  const std::string work_path = backup_path_ + "/work";
  int status = -1;
  e = platform::run_program_in(plan_.csd_path,
                               {kPackageProgram, work_path + "/KELDO.PKG", kFullPackage},
                               output.fd(), status);
  std::string said;
  // At most 1 MiB of the program's output is read, with trailing newlines trimmed. It is used in
  // the error or in the event.
  platform::read_small_file(work.get(), "output", said, 1 << 20);
  while (!said.empty() && said.back() == '\n') said.pop_back();
  if (e != 0)
    return fail(Failure::FAILED,
                std::string("the package update program ") + kPackageProgram +
                    (e == ENOENT ? " is not in any absolute folder of PATH"
                                 : std::string(" cannot be started: ") + platform::error_text(e)) +
                    "; the image has not changed");
  if (status != 0)
    return fail(Failure::FAILED, std::string(kPackageProgram) + " ended with status " +
                                     std::to_string(status) + (said.empty() ? "" : ": " + said) +
                                     "; the image has not changed");
  platform::Replacement replacement;
  std::string why;
  if (installer::stage_copy(work.get(), "KELDO.OUT", site_.image.get(), item.target, nullptr,
                            replacement, true, false, &why) != 0)
    return fail(Failure::FAILED, std::string(kPackageProgram) + " left no usable KELDO.OUT (" +
                                     why + "); the image has not changed");
  // The package takes the last commit position, the same as plan_.commit.back() above.
  const std::size_t k = plan_.commit.size() - 1;
  if (!keep_staged(i, k, replacement, nullptr, "the staged KELDO.PKG")) return false;
  const Staged& s = staged_[i];
  if (!journal_line(journal_staged_line(k, s.temporary, s.dev, s.ino))) return false;
  // Once KELDO.OUT is staged into the image, the work folder is closed and removed, leaving files
  // and the record in the backup.
  work.reset();
  platform::remove_tree_at(backup_.get(), "work");
  report_.package_updated = true;
  emit(options_.on_event, ApplyEvent::PACKAGE_UPDATE, item.target, s.size, s.sha256, said);
  return true;
}

bool ApplyRun::back_up() {
  record_.csd_dir = plan_.csd_path;
  record_.image_dir = site_.path;
  record_.old_level = plan_.old_level;
  record_.new_level = plan_.new_level;
  // Files are handled in commit order, so record_.files[k] and backup_file_name(k) line up with
  // journal entry k.
  for (std::size_t k = 0; k < plan_.commit.size(); ++k) {
    const PlanItem& item = plan_.items[plan_.commit[k]];
    const Staged& s = staged_[plan_.commit[k]];
    BackupFile f;
    f.kind = item.kind == PlanItem::LEVEL     ? BackupFile::LEVEL
             : item.kind == PlanItem::PACKAGE ? BackupFile::PACKAGE
                                              : BackupFile::ENTRY;
    f.target = item.target;
    f.new_size = s.size;
    f.new_sha256 = s.sha256;
    int folder = -1;
    std::string name;
    int e = folders_->place(item.target, folder, name);
    struct stat st {};
    // An existing old file is linked or copied into the backup, and its facts are kept for
    // rollback. A missing target (ENOENT) is recorded as existed=false. Any other stat error fails
    // the step.
    if (e == 0 && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      f.existed = true;
      f.old = platform::facts_of(st);
      e = platform::link_or_copy(folder, name, backup_files_.get(), backup_file_name(k), f.linked);
      if (e == 0)
        emit(options_.on_event, ApplyEvent::BACKED_UP, item.target, f.old.size, "",
             f.linked ? "linked" : "copied");
    } else if (e == 0 && errno != ENOENT) {
      e = errno;
    }
    if (e != 0)
      return fail(Failure::FAILED, "the old " + item.target + " cannot be put in the backup " +
                                       backup_path_ + ": " + platform::error_text(e) +
                                       "; the image has not changed");
    record_.files.push_back(f);
  }
  record_.date = static_cast<std::int64_t>(std::time(nullptr));
  // Everything staged and linked reaches the disk in one flush per file system.
  int e = platform::flush_file_system(site_.image.get());
  if (e == 0) e = platform::flush_descriptor(backup_files_.get());
  // The record is written only after the staged and backed-up files are flushed. A crash before it
  // leaves a numbered folder without a record, which make_backup_folder removes on a later run.
  if (e == 0) e = platform::write_file_durably(backup_.get(), kRecordName, format_record(record_));
  // Flushing the chain folder makes the new numbered folder's own entry durable.
  if (e == 0) e = platform::flush_descriptor(site_.chain.get());
  if (e != 0)
    return fail(Failure::FAILED, "the backup " + backup_path_ + " cannot be completed: " +
                                     platform::error_text(e) + "; the image has not changed");
  return true;
}

bool ApplyRun::commit() {
  // Example with three files: checkpoint 0 comes before the mark, 1 to 3 before each rename, 4
  // after the renames and 5 after the flush, just before the journal goes.
  checkpoint(ApplyOptions::COMMIT, 0);
  // The mark is appended, then the journal and its folder are flushed, so the mark is on disk
  // before any rename. After this point, a failure is undone from the backup, not by clean_up.
  int e = journal_file_.append("commit\n");
  if (e == 0) e = journal_file_.flush();
  if (e == 0) e = platform::flush_descriptor(site_.parent_fd.get());
  if (e != 0) {
    fail(Failure::FAILED, "the journal cannot be written: " + std::string(platform::error_text(e)) +
                              "; the image has not changed");
    clean_up();
    return false;
  }
  journal_.committing = true;
  for (std::size_t k = 0; k < plan_.commit.size(); ++k) {
    checkpoint(ApplyOptions::COMMIT, k + 1);
    const PlanItem& item = plan_.items[plan_.commit[k]];
    const Staged& s = staged_[plan_.commit[k]];
    int folder = -1;
    std::string name;
    e = folders_->place(item.target, folder, name);
    // The temporary and the target share a folder, so each renameat replaces the target in one
    // step.
    if (e == 0 && ::renameat(folder, s.temporary.c_str(), folder, name.c_str()) != 0) e = errno;
    if (e != 0) {
      std::string error;
      // reverse_apply puts back, from the backup, the files renamed so far. The journal is removed
      // only if that succeeds; otherwise it stays for the next command's recovery.
      const int undo = reverse_apply(site_, journal_, *folders_, options_.on_event, error);
      fail(Failure::FAILED,
           "putting " + item.target + " in place failed: " + platform::error_text(e) +
               (undo == 0 ? "; the files already replaced were put back from the backup"
                          : "; putting back the files already replaced failed too (" + error +
                                "); the journal is kept, and the next command tries again"));
      report_.undone = undo == 0;
      if (undo == 0) {
        journal_file_.close();
        remove_journal(site_);
      }
      return false;
    }
    // The package file's replacement is not counted in the created, replaced or installed totals.
    if (item.kind == PlanItem::PACKAGE) continue;
    if (item.exists)
      ++report_.replaced;
    else
      ++report_.created;
    report_.installed_bytes += s.size;
    emit(options_.on_event, item.exists ? ApplyEvent::REPLACED : ApplyEvent::CREATED, item.target,
         s.size, s.sha256);
  }
  checkpoint(ApplyOptions::COMMIT, plan_.commit.size() + 1);
  platform::flush_file_system(site_.image.get());
  checkpoint(ApplyOptions::COMMIT, plan_.commit.size() + 2);
  journal_file_.close();
  remove_journal(site_);
  return true;
}

// Cleans up a run stopped before its commit mark. It unlinks each recorded temporary, then removes
// the numbered backup folder, and removes the journal last.
void ApplyRun::clean_up() {
  for (std::size_t i = 0; i < staged_.size(); ++i) {
    if (!staged_[i].done) continue;
    int folder = -1;
    std::string name;
    if (folders_->place(plan_.items[i].target, folder, name) == 0)
      ::unlinkat(folder, staged_[i].temporary.c_str(), 0);
  }
  if (backup_) {
    backup_files_.reset();
    backup_.reset();
    // The folder's name is the part of backup_path_ after the last slash, the number chosen in
    // make_backup_folder.
    platform::remove_tree_at(site_.chain.get(),
                             backup_path_.substr(backup_path_.rfind('/') + 1).c_str());
  }
  if (journal_made_) {
    journal_file_.close();
    remove_journal(site_);
  }
}

}  // namespace

ApplyReport apply(const ApplyOptions& options) {
  ApplyReport report;
  // The report is filled by the run, and by fail() when a step stops it.
  ApplyRun(options, report).run();
  return report;
}

// Short names for the failure kinds. A value outside the cases gets the same text as FAILED.
const char* failure_name(Failure failure) {
  switch (failure) {
    case Failure::NONE:
      return "done";
    case Failure::USAGE:
      return "cannot be used";
    case Failure::NOT_AN_IMAGE:
      return "not an image";
    case Failure::CSD_UNUSABLE:
      return "CSD refused";
    case Failure::LEVEL_OLDER:
      return "older level";
    case Failure::LEVEL_UNKNOWN:
      return "level unknown";
    case Failure::LOCK_BUSY:
      return "image busy";
    case Failure::RECOVERY:
      return "recovery failed";
    case Failure::CHANGED_FILES:
      return "files changed";
    case Failure::NOTHING_TO_UNDO:
      return "nothing to undo";
    case Failure::FAILED:
      return "failed";
  }
  return "failed";
}

}  // namespace csdkit::csd
