// status(): the image's level and the CSDs applied to it with `apply`,
// newest first, read from the backup chain's records.
//
// It changes nothing, except that it recovers an unfinished apply or
// rollback first, under the image's lock, so that what it reports is an
// image wholly at one level; without a journal it takes no lock. It is the
// command csdinstall points to when it finds a journal beside the image.
#include <fcntl.h>
#include <sys/stat.h>

#include "csd/apply_journal.h"
#include "csd/apply_site.h"
#include "csdkit/apply.h"
#include "platform/durable_files.h"

namespace csdkit::csd {

StatusReport status(const StatusOptions& o) {
  StatusReport report;
  ImageSite site;
  Failure failure = Failure::NONE;
  std::string error;
  auto fail = [&](Failure f, const std::string& e) {
    report.failure = f;
    report.error = e;
    return report;
  };
  if (!open_site(o.image_dir, o.backup_dir, site, failure, error)) return fail(failure, error);
  if (journal_exists(site)) {
    if (!lock_site(site, failure, error)) return fail(failure, error);
    report.recovery = recover(site, o.on_event, error);
    if (report.recovery.outcome == Recovery::FAILED) return fail(Failure::RECOVERY, error);
  }
  report.level = image_level(site);
  report.backup = site.chain_path;
  if (open_chain(site, false) != 0) return report;
  for (unsigned number : chain_numbers(site, true)) {
    AppliedCsd applied;
    applied.number = number;
    applied.folder = site.chain_path + "/" + std::to_string(number);
    platform::Fd backup;
    platform::Fd files;
    std::string text;
    BackupRecord record;
    if (platform::open_folder_at(site.chain.get(), std::to_string(number), backup) != 0 ||
        platform::read_small_file(backup.get(), kRecordName, text) != 0 ||
        !parse_record(text, record)) {
      applied.old_level.assign(1, '?');
      applied.new_level = applied.old_level;
      report.chain.push_back(applied);
      continue;
    }
    applied.csd_dir = record.csd_dir;
    applied.old_level = record.old_level;
    applied.new_level = record.new_level;
    applied.date = record.date;
    platform::open_folder_at(backup.get(), "files", files);
    for (std::size_t k = 0; k < record.files.size(); ++k) {
      const BackupFile& f = record.files[k];
      if (f.kind != BackupFile::PACKAGE) ++(f.existed ? applied.replaced : applied.created);
      struct stat st {};
      if (f.existed && files &&
          ::fstatat(files.get(), backup_file_name(k).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        applied.backup_bytes += static_cast<std::uint64_t>(st.st_size);
    }
    report.chain.push_back(applied);
  }
  return report;
}

}  // namespace csdkit::csd
