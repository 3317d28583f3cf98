// The installer's main flow: see flow.h.
//
// The list is read and its entries' names checked completely before the
// first entry is applied, so that a bad name anywhere refuses the CSD with
// nothing changed. The files themselves are looked at only when their entry
// comes: a damaged third compressed file ends the run after the first two
// have been replaced.
//
// The image directory and the CSD's directory are each opened once; every
// entry is looked up beneath them through descriptors (platform/file_layer.h)
// and never through a symbolic link, so a folder of the image that someone
// else may write cannot send a replacement elsewhere. Standard output is
// checked after each entry: when its reader has gone, the run stops with a
// line on standard error rather than going on unseen.
#include "installer/flow.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "csdkit/sais60.h"
#include "installer/entry_batch.h"
#include "installer/install_paths.h"
#include "installer/level_check.h"
#include "installer/manifest.h"
#include "installer/service_list.h"
#include "installer/shown.h"
#include "installer/stage_entry.h"
#include "installer/texts.h"
#include "platform/command.h"
#include "platform/environment.h"
#include "platform/file_io.h"
#include "platform/file_layer.h"
#include "platform/image_lock.h"
#include "platform/process_guard.h"

namespace csdkit::installer {

namespace {

template <std::size_t N>
void print_all(const char* const (&lines)[N]) {
  for (const char* line : lines) std::printf("%s", line);
}

void terminate_with(const char* text) {
  std::printf("%s", text);
  std::printf("%s", texts::kTerminated);
}

// The typed image directory: one line without its line end (a carriage
// return before the newline is not part of it). Nothing when the line is
// empty or input has ended; `too_long` when it passes the limit.
std::optional<std::string> read_typed_directory(bool& too_long) {
  std::fflush(stdout);
  too_long = false;
  std::string line;
  int c;
  bool any = false;
  while ((c = std::getchar()) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line.size() <= PATH_LIMIT) line.push_back(static_cast<char>(c));
  }
  if (!any) return std::nullopt;
  if (!line.empty() && line.back() == '\r' && c == '\n') line.pop_back();
  if (line.size() > PATH_LIMIT) {
    too_long = true;
    return std::nullopt;
  }
  if (line.empty()) return std::nullopt;
  return line;
}

// Checks everything built from target_dir alone before it is used: the
// marker and level paths, and the package-file commands, whose words are
// split at blanks.
bool target_dir_usable(const std::string& target_dir, bool installed) {
  if (!installed && !fits(marker_path(target_dir))) {
    refuse_too_long("path of the marker file");
    return false;
  }
  if (!fits(installed_level_path(target_dir, installed))) {
    refuse_too_long("path of the installed level file");
    return false;
  }
  if (!fits(package_update_command(target_dir)) || !fits(package_copy_command(target_dir)) ||
      !fits(package_erase_command(target_dir))) {
    refuse_too_long("package-file commands");
    return false;
  }
  if (target_dir.find(' ') != std::string::npos) {
    std::printf(texts::kBlankInPath, shown(target_dir).c_str());
    std::printf("%s", texts::kTerminated);
    return false;
  }
  return true;
}

// False, after the line on standard error, once standard output cannot be
// written any more.
bool output_alive() {
  int error = platform::output_error();
  if (error == 0) return true;
  std::fprintf(stderr, texts::kOutputLost, platform::error_text(error));
  return false;
}

// The package-file commands. QUILBEX's own exit status is not looked at;
// what tells whether the package file was updated is its output KELDO.OUT,
// copied over KELDO.PKG. When that copy does not happen (no KELDO.OUT, or it
// cannot be read or copied) the run ends with a line saying so instead of
// the success text, and KELDO.OUT, if there is one, stays for the user.
int run_package_commands(const std::string& target_dir) {
  // KELDO.PKG as the image spells it (an image copied with lower-case
  // names has keldo.pkg).
  const std::string package = image_path(target_dir, "KELDO.PKG");
  const std::string output = target_dir + "KELDO.OUT";
  std::printf("%s", texts::kUpdatingPackage);
  if (!output_alive()) return EXIT_FAILED;
  platform::run_command("QUILBEX " + package + " FULL.PKG");
  std::fflush(stdout);
  std::string why;
  if (platform::copy_file(output.c_str(), package.c_str(), why) != 0) {
    std::fprintf(stderr, texts::kPackageNotUpdated, shown(package).c_str(), shown(why).c_str());
    return EXIT_FAILED;
  }
  platform::run_command("erase " + output);
  std::printf("%s", texts::kInstalled);
  return EXIT_INSTALLED;
}

// Makes the run the only one changing the image: the lock on the opened
// image folder, held until the process ends, and no unfinished apply of
// csdkit on it. False after the line that says why not.
bool image_is_ours(int image_root, const TargetRoot& root) {
  std::string image = root.folder;
  while (image.size() > 1 && image.back() == '/') image.pop_back();
  std::fflush(stdout);
  if (int error = platform::lock_folder(image_root, platform::IMAGE_LOCK_WAIT_MS); error != 0) {
    if (error == EWOULDBLOCK)
      std::fprintf(stderr, texts::kImageBusy, shown(image).c_str());
    else
      std::fprintf(stderr, texts::kImageNotLocked, shown(image).c_str(),
                   platform::error_text(error));
    return false;
  }
  const std::string journal = image + ".csd-journal";
  struct stat st {};
  if (::fstatat(AT_FDCWD, journal.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
    std::fprintf(stderr, texts::kApplyUnfinished, shown(image).c_str(), shown(journal).c_str(),
                 shown(image).c_str());
    return false;
  }
  return true;
}

int level_check_exit(LevelCheck outcome) {
  return outcome == LevelCheck::STOP ? 0 : EXIT_FAILED;
}

int installed_path(const std::string& zantor, const std::optional<std::string>& keldo_shared) {
  if (keldo_shared && *keldo_shared != "FALSE") {
    print_all(texts::kShareInstalled);
    return EXIT_FAILED;
  }
  const bool append = zantor.empty() || zantor.back() != '\\';
  if (zantor.size() + (append ? 1 : 0) > PATH_LIMIT) {
    refuse_too_long("product directory named by ZANTOR");
    return EXIT_FAILED;
  }
  const std::string target_dir = append ? zantor + "\\" : zantor;
  if (!target_dir_usable(target_dir, true)) return EXIT_FAILED;

  std::string csd_dir;
  LevelCheck outcome = check_service_level(true, target_dir, csd_dir);
  if (outcome != LevelCheck::PROCEED) return level_check_exit(outcome);

  platform::run_command("MORVEX");
  return run_package_commands(target_dir);
}

// The marker file, a regular file beneath the image folder reached through
// no link.
bool marker_found(int image_root, const TargetRoot& root) {
  platform::Fd marker;
  struct stat st {};
  return platform::open_source_beneath(image_root, image_name(image_root, root, marker_path("")),
                                       marker, st) == 0;
}

// Tells why entry `entry` failed: the installer's own text on standard
// output for an expansion, and on standard error the file and the reason.
void report_entry_failure(const ListEntry& entry, const std::string& why) {
  if (entry.copied) {
    std::fflush(stdout);
    std::fprintf(stderr, texts::kCopyFailed, shown(entry.source).c_str(),
                 shown(entry.destination).c_str(), shown(why).c_str());
  } else {
    std::printf(texts::kUncompressFailed, shown(entry.source).c_str());
    std::fflush(stdout);
    std::fprintf(stderr, texts::kExpandFailed, shown(entry.source).c_str(), shown(why).c_str());
  }
  std::printf("%s", texts::kTerminated);
}

// Stages one entry beside its destination (expanded or copied, checked
// against the manifest, not yet flushed) and hands it to the batch, which
// puts it in place. False after the lines that say why it, or an entry
// before it still in the batch, failed.
bool apply_entry(Decoder& decoder, const std::vector<ListEntry>& entries, std::size_t i,
                 int csd_root, int image_root, const ManifestFile* expected, EntryBatch& batch) {
  const ListEntry& entry = entries[i];
  std::string why;
  // A large file goes after the entries before it are in place: a run
  // stopped while it is written leaves them new.
  struct stat st {};
  if (::fstatat(csd_root, entry.origin.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      static_cast<std::uint64_t>(st.st_size) >= BATCH_ALONE_BYTES) {
    std::size_t failed = 0;
    if (batch.settle(failed, why) != 0) {
      report_entry_failure(entries[failed], why);
      return false;
    }
  }
  auto staged = std::make_unique<platform::Replacement>();
  int result = entry.copied ? stage_copy(csd_root, entry.origin, image_root, entry.target, expected,
                                         *staged, false, false, &why)
                            : stage_entry(decoder, csd_root, entry.origin, image_root, entry.target,
                                          INSTALLER_SEED, expected, *staged, false, false, &why);
  if (result != 0) {
    // The entries before it that are staged go in place first.
    std::size_t failed = 0;
    std::string settle_why;
    if (batch.settle(failed, settle_why, true) != 0) {
      report_entry_failure(entries[failed], settle_why);
      return false;
    }
    report_entry_failure(entry, why);
    return false;
  }
  std::size_t failed = 0;
  if (batch.add(i, std::move(staged), failed, why) != 0) {
    report_entry_failure(entries[failed], why);
    return false;
  }
  return true;
}

int image_path() {
  print_all(texts::kImagePrompt);
  bool too_long = false;
  std::optional<std::string> typed = read_typed_directory(too_long);
  if (too_long) {
    refuse_too_long("image directory");
    return EXIT_FAILED;
  }
  if (!typed) return EXIT_FAILED;
  const std::string& target_dir = *typed;
  if (!target_dir_usable(target_dir, false)) return EXIT_FAILED;

  const TargetRoot root = split_target_dir(target_dir);
  platform::Fd image_root;
  if (platform::open_folder(root.folder, image_root) != 0 ||
      !marker_found(image_root.get(), root)) {
    terminate_with(texts::kNoInstallFile);
    return EXIT_FAILED;
  }
  if (!image_is_ours(image_root.get(), root)) return EXIT_FAILED;

  std::string csd_dir;
  LevelCheck outcome = check_service_level(false, target_dir, csd_dir);
  if (outcome != LevelCheck::PROCEED) return level_check_exit(outcome);

  std::vector<std::string> lines;
  switch (read_service_list(SERVICE_LIST_NAME, lines)) {
    case ListRead::OK:
      break;
    case ListRead::CANNOT_OPEN:
      terminate_with(texts::kNoList);
      return EXIT_FAILED;
    case ListRead::CANNOT_READ:
      terminate_with(texts::kListUnreadable);
      return EXIT_FAILED;
  }
  std::vector<ListEntry> entries;
  if (!plan_entries(lines, csd_dir, target_dir, entries)) return EXIT_FAILED;
  // Each folder of the image opened, and read whole, at most once.
  platform::FolderCache image_folders(image_root.get());
  for (ListEntry& entry : entries) {
    platform::Resolved how;
    if (!apply_image_names(entry, target_dir, image_folders, how)) {
      std::printf(texts::kAmbiguousName, shown(entry.line).c_str());
      std::printf("%s", texts::kTerminated);
      return EXIT_FAILED;
    }
  }
  if (!entries_stay_beneath(entries, image_folders)) return EXIT_FAILED;
  // The current directory is the CSD's directory.
  platform::Fd csd_root;
  if (platform::open_folder(".", csd_root) != 0) {
    terminate_with(texts::kNoList);
    return EXIT_FAILED;
  }

  // With a manifest, every file must be the one it names.
  Manifest manifest;
  std::string manifest_problem;
  std::vector<const ManifestFile*> expected(entries.size(), nullptr);
  switch (read_manifest(MANIFEST_NAME, manifest, manifest_problem)) {
    case ManifestRead::ABSENT:
      break;
    case ManifestRead::BAD:
      std::printf(texts::kManifestUnreadable, shown(manifest_problem).c_str());
      std::printf("%s", texts::kTerminated);
      return EXIT_FAILED;
    case ManifestRead::OK:
      if (!check_against_manifest(entries, manifest, csd_root.get(), expected)) return EXIT_FAILED;
      break;
  }

  // One decoder for the whole run: each file's window starts with the bytes
  // the previous file left there.
  Decoder decoder;
  EntryBatch batch(image_root.get());
  bool applied = true;
  bool entry_failed = false;
  for (std::size_t i = 0; i < entries.size() && applied; ++i) {
    const ListEntry& entry = entries[i];
    applied = output_alive();
    if (applied && !entry.copied) {
      std::printf(texts::kUpdating, shown(entry.destination).c_str());
      applied = output_alive();
    }
    if (applied) {
      applied =
          apply_entry(decoder, entries, i, csd_root.get(), image_root.get(), expected[i], batch);
      entry_failed = !applied;
    }
  }
  // The entries staged go in place, also when the output was lost.
  std::size_t failed = 0;
  std::string why;
  if (!entry_failed && batch.settle(failed, why, true) != 0) {
    report_entry_failure(entries[failed], why);
    applied = false;
  }
  // What was put in place stays, and is made to last, however the run ends.
  batch.abandon();
  if (!applied) return EXIT_FAILED;
  return run_package_commands(target_dir);
}

}  // namespace

int run_installer() {
  print_all(texts::kNotice);
  const std::optional<std::string> zantor = platform::environment_value("ZANTOR");
  const std::optional<std::string> keldo_shared = platform::environment_value("KELDO_SHARED");
  int status = zantor ? installed_path(*zantor, keldo_shared) : image_path();
  if (!output_alive()) return EXIT_FAILED;
  return status;
}

}  // namespace csdkit::installer
