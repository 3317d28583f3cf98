// csdkit apply, status and rollback: the CSD applied to an image all or
// nothing, the chain of CSDs applied so, and the newest of them taken back.
// The work is the library's (include/csdkit/apply.h); this file reads the
// command line, turns the library's events and reports into lines (and JSON
// for status), writes the --log file, and maps the outcome to the exit
// status: 0 done, 1 refused or failed, 2 wrong command line.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "csdkit/apply.h"
#include "tools/commands.h"
#include "tools/csd_json.h"
#include "tools/csd_text.h"

namespace csdkit::tools {

namespace {

// Listed by apply, status and rollback. Each passes the value to the library, or an empty string
// when the option is absent.
const Option kBackupOption = {"backup", 0, "backup", "DIR",
                              "keep the backups in DIR (default:\n"
                              "IMAGE_DIR's name with .csd-backup, beside it)"};
// Listed by apply and rollback, which both pass it as their options' dry_run.
const Option kDryRunOption = {"dry-run", 'n', "dry-run", nullptr,
                              "say what would be done, change nothing"};

// The first word of each event line. The return after the switch covers a value outside the listed
// kinds.
const char* event_word(csd::ApplyEvent::Kind kind) {
  switch (kind) {
    case csd::ApplyEvent::RECOVERED:
      return "recovered";
    case csd::ApplyEvent::LEVELS:
      return "levels";
    case csd::ApplyEvent::STAGED:
      return "staged";
    case csd::ApplyEvent::PACKAGE_UPDATE:
      return "package update";
    case csd::ApplyEvent::BACKED_UP:
      return "backed up";
    case csd::ApplyEvent::REPLACED:
      return "replaced";
    case csd::ApplyEvent::CREATED:
      return "created";
    case csd::ApplyEvent::UNDONE:
      return "rolled back";
    case csd::ApplyEvent::RESTORED:
      return "restored";
    case csd::ApplyEvent::REMOVED:
      return "removed";
    case csd::ApplyEvent::NOTE:
      return "note";
  }
  return "note";
}

// One line of an event: "replaced QORCPP/BIN/QCC.EXE 1234 bytes sha256 ...".
std::string event_line(const csd::ApplyEvent& e) {
  // Builds "WORD [ENTRY] [SIZE bytes] [sha256 HASH][: TEXT]", each part only when it has content.
  std::string line = event_word(e.kind);
  if (!e.entry.empty()) line.append(" ").append(e.entry);
  // Only kinds that carry a file's bytes show the size; for the others e.size is not printed.
  if (e.kind == csd::ApplyEvent::STAGED || e.kind == csd::ApplyEvent::REPLACED ||
      e.kind == csd::ApplyEvent::CREATED || e.kind == csd::ApplyEvent::PACKAGE_UPDATE ||
      e.kind == csd::ApplyEvent::BACKED_UP || e.kind == csd::ApplyEvent::RESTORED)
    line.append(" ").append(std::to_string(e.size)).append(" bytes");
  if (!e.sha256.empty()) line.append(" sha256 ").append(e.sha256);
  // A package update's text stays out of the line; EventPrinter prints it on its own indented line
  // under -v.
  if (!e.text.empty() && e.kind != csd::ApplyEvent::PACKAGE_UPDATE)
    line.append(": ").append(e.text);
  return line;
}

// Where events go: -v lines on standard output, every event to the log.
class EventPrinter {
 public:
  // Keeps only the two flags and the log handle. The printer neither owns nor closes the log;
  // run_apply closes it.
  EventPrinter(const Invocation& inv, std::FILE* log)
      : verbose_(inv.verbose), quiet_(inv.quiet), log_(log) {}
  // The sink captures this, so the printer must outlive every library call that can fire it. Each
  // run_* keeps it on the stack across that call.
  csd::EventSink sink() {
    return [this](const csd::ApplyEvent& e) { take(e); };
  }

 private:
  void take(const csd::ApplyEvent& e) {
    // The levels text goes to standard output unless -q is given, and is never written to the log.
    if (e.kind == csd::ApplyEvent::LEVELS) {
      if (!quiet_) std::printf("%s\n", e.text.c_str());
      return;
    }
    const std::string line = event_line(e);
    // Recoveries and notes are printed even under -q; other events only with -v.
    if (verbose_ || e.kind == csd::ApplyEvent::RECOVERED || e.kind == csd::ApplyEvent::NOTE)
      std::printf("%s\n", line.c_str());
    if (e.kind == csd::ApplyEvent::PACKAGE_UPDATE && verbose_ && !e.text.empty())
      std::printf("  %s\n", e.text.c_str());
    if (log_ != nullptr) {
      // Each logged event gets a timestamp and is flushed at once, so the log holds every event up
      // to a crash or kill.
      std::fprintf(log_, "%s %s\n", format_time(std::time(nullptr)).c_str(), line.c_str());
      std::fflush(log_);
    }
  }
  bool verbose_;
  bool quiet_;
  std::FILE* log_;
};

int run_apply(Invocation& inv) {
  // Exactly two operands: CSD_DIR first, then IMAGE_DIR.
  if (inv.operands.size() != 2) return inv.messages.usage_error("needs CSD_DIR and IMAGE_DIR");
  // Refused here only; status and rollback accept both flags.
  if (inv.quiet && inv.verbose) return inv.messages.usage_error("-q and -v do not go together");
  std::FILE* log = nullptr;
  const std::optional<std::string> log_path = inv.value("log");
  if (log_path) {
    // Append mode keeps lines from earlier runs. The log is opened before csd::apply runs, so a
    // bad log path ends the command before the library is called.
    log = std::fopen(log_path->c_str(), "a");
    if (log == nullptr) {
      inv.messages.failure(*log_path, "cannot open the log", errno);
      return kExitFailure;
    }
  }
  EventPrinter printer(inv, log);
  csd::ApplyOptions options;
  options.csd_dir = inv.operands[0];
  options.image_dir = inv.operands[1];
  // An absent --backup is passed as an empty string, leaving the choice to the library.
  options.backup_dir = inv.value("backup").value_or("");
  options.dry_run = inv.given("dry-run");
  options.on_event = printer.sink();
  const csd::ApplyReport r = csd::apply(options);
  if (options.dry_run && !inv.quiet) {
    // Each planned entry is shown as "replace" when it exists, otherwise "new". "(as NAME)" is
    // added when the image name is non-empty, differs from the entry and the entry holds no
    // backslash. The temporary string behind c_str() lives until printf returns.
    for (const csd::PlannedEntry& e : r.entries)
      std::printf("  %-8s %s%s\n", e.exists ? "replace" : "new", e.entry.c_str(),
                  e.image_name != e.entry && !e.image_name.empty() &&
                          e.entry.find('\\') == std::string::npos
                      ? (" (as " + e.image_name + ")").c_str()
                      : "");
    // The space line appears when the plan succeeded, or when a staging size was worked out before
    // a failure.
    if (r.failure == csd::Failure::NONE || r.staging_bytes != 0)
      std::printf("staging needs %" PRIu64 " bytes, %" PRIu64 " are free\n", r.staging_bytes,
                  r.free_bytes);
  }
  // Each problem gets its own failure line naming its entry, before the overall error line.
  for (const csd::ApplyProblem& p : r.problems) inv.messages.failure(p.entry, p.what);
  if (log != nullptr) {
    // The log's last line is the dry-run note, the level change or the error text. The log is then
    // closed, before any of the returns below.
    std::fprintf(
        log, "%s %s\n", format_time(std::time(nullptr)).c_str(),
        r.ok() ? (options.dry_run ? "dry run: would apply"
                                  : "applied service level " + r.new_level + " over " + r.old_level)
                     .c_str()
               : r.error.c_str());
    std::fclose(log);
  }
  if (!r.ok()) {
    // An older level gets an extra line on standard output naming both levels, before the failure
    // line on standard error.
    if (r.failure == csd::Failure::LEVEL_OLDER)
      std::printf("Cannot install service level %s over a later service level %s\n",
                  r.new_level.c_str(), r.old_level.c_str());
    inv.messages.failure("", r.error);
    return kExitFailure;
  }
  // Under -q a successful apply prints nothing more.
  if (inv.quiet) return kExitSuccess;
  if (options.dry_run) {
    std::printf("apply would apply all %zu entries\n", r.entries.size());
    return kExitSuccess;
  }
  // E.g. "applied service level X over Y: 1 file replaced, 3 created; backup in DIR".
  std::printf(
      "applied service level %s over %s: %zu file%s replaced, %zu created%s; backup in %s\n",
      r.new_level.c_str(), r.old_level.c_str(), r.replaced, r.replaced == 1 ? "" : "s", r.created,
      r.package_updated ? ", KELDO.PKG updated" : "", r.backup.c_str());
  return kExitSuccess;
}

int run_status(Invocation& inv) {
  if (inv.operands.size() != 1) return inv.messages.usage_error("needs IMAGE_DIR");
  csd::StatusOptions options;
  options.image_dir = inv.operands[0];
  options.backup_dir = inv.value("backup").value_or("");
  const bool json = inv.given("json");
  std::string recovered;
  // Keeps the text of the last recovery event, shown before the level in both output forms.
  options.on_event = [&](const csd::ApplyEvent& e) {
    if (e.kind == csd::ApplyEvent::RECOVERED) recovered = e.text;
  };
  const csd::StatusReport r = csd::status(options);
  if (!r.ok()) {
    inv.messages.failure("", r.error);
    return kExitFailure;
  }
  if (json) {
    Json out;
    out["ok"] = true;
    put_name(out, "image", inv.operands[0]);
    out["level"] = r.level;
    put_name(out, "backup", r.backup);
    // JSON null when nothing was recovered, so scripts can test for it directly.
    out["recovered"] = recovered.empty() ? Json() : Json(recovered);
    Json applied = Json::array();
    for (const csd::AppliedCsd& a : r.chain) {
      Json one;
      one["number"] = a.number;
      one["old_level"] = a.old_level;
      one["new_level"] = a.new_level;
      one["date"] = format_time(a.date);
      one["replaced"] = a.replaced;
      one["created"] = a.created;
      one["backup_bytes"] = a.backup_bytes;
      put_name(one, "csd", a.csd_dir);
      put_name(one, "folder", a.folder);
      applied.push_back(one);
    }
    out["applied"] = applied;
    // dump(2) indents by two spaces per level.
    std::printf("%s\n", out.dump(2).c_str());
    return kExitSuccess;
  }
  if (!recovered.empty()) std::printf("recovered: %s\n", recovered.c_str());
  // An empty level is printed as "unknown".
  std::printf("service level %s\n", r.level.empty() ? "unknown" : r.level.c_str());
  if (r.chain.empty()) {
    // An empty chain is still success; the line names where backups would be kept.
    std::printf("no CSD applied with csdkit apply (backups would be in %s)\n", r.backup.c_str());
    return kExitSuccess;
  }
  std::printf("applied with csdkit apply, newest first (backups in %s):\n", r.backup.c_str());
  for (const csd::AppliedCsd& a : r.chain)
    std::printf("  %3u  %s -> %s  %s  %zu replaced, %zu created, backup %" PRIu64
                " bytes  from %s\n",
                a.number, a.old_level.c_str(), a.new_level.c_str(), format_time(a.date).c_str(),
                a.replaced, a.created, a.backup_bytes, a.csd_dir.c_str());
  return kExitSuccess;
}

int run_rollback(Invocation& inv) {
  if (inv.operands.size() != 1) return inv.messages.usage_error("needs IMAGE_DIR");
  // Rollback writes no log, so the printer only prints.
  EventPrinter printer(inv, nullptr);
  csd::RollbackOptions options;
  options.image_dir = inv.operands[0];
  options.backup_dir = inv.value("backup").value_or("");
  options.dry_run = inv.given("dry-run");
  options.force = inv.given("force");
  options.on_event = printer.sink();
  const csd::RollbackReport r = csd::rollback(options);
  // Changed files are named before the outcome is checked, so they appear whether or not the
  // rollback went ahead.
  for (const std::string& c : r.changed) inv.messages.note("changed since the apply: " + c);
  if (!r.ok()) {
    inv.messages.failure("", r.error);
    return kExitFailure;
  }
  if (inv.quiet) return kExitSuccess;
  // Says "would roll" for -n and "rolled" otherwise; the counts come from the report either way.
  std::printf("%s service level %s back to %s: %zu file%s restored, %zu removed (backup %s)\n",
              options.dry_run ? "would roll" : "rolled", r.level_before.c_str(),
              r.level_after.c_str(), r.restored, r.restored == 1 ? "" : "s", r.removed,
              r.backup.c_str());
  return kExitSuccess;
}

}  // namespace

const Command& apply_command() {
  // A function-local static built once on first call. The returned reference stays valid for the
  // whole run, which the pointers that all_options and Invocation keep into it need.
  static const Command command = {
      "apply",
      "CSD_DIR IMAGE_DIR",
      "apply a CSD to an image all or nothing, with a backup",
      "Applies the CSD to the copied CD-ROM image with csdinstall's checks and rules\n"
      "(marker file, service levels, list, names, manifest, package-file update), but\n"
      "as one change: every file is first made and checked beside its place, the old\n"
      "files go to a backup, and only then are the new ones put in place, the level\n"
      "file last. Any failure leaves the image as it was; a run that was killed is\n"
      "finished or undone by the next apply, rollback or status. QUILBEX runs in\n"
      "CSD_DIR on a copy of KELDO.PKG outside the image. -n says what would be done\n"
      "and how much space staging needs.\n",
      {kDryRunOption,
       kBackupOption,
       {"log", 0, "log", "FILE", "append one line per action to FILE"}},
      run_apply,
  };
  return command;
}

const Command& status_command() {
  // --json changes only how run_status prints; the same report is read either way.
  static const Command command = {
      "status",
      "IMAGE_DIR",
      "show an image's level and the CSDs applied to it",
      "Shows the image's service level and the CSDs applied with `csdkit apply`,\n"
      "newest first: levels, date, files replaced and created, backup size. An\n"
      "unfinished apply or rollback is recovered first, and said so.\n",
      {kBackupOption, {"json", 0, "json", nullptr, "the same as one JSON object, for scripts"}},
      run_status,
  };
  return command;
}

const Command& rollback_command() {
  // Rollback's -f row has the same id and names as kForceOption but its own help line.
  static const Command command = {
      "rollback",
      "IMAGE_DIR",
      "take back the last CSD applied with apply",
      "Puts back every file the newest applied CSD replaced (bytes, mode, owner,\n"
      "times) and KELDO.PKG, removes the files it created, restores the level file,\n"
      "then drops that backup. Refuses, naming them, when files were changed since\n"
      "the apply.\n",
      {kDryRunOption,
       {"force", 'f', "force", nullptr, "roll back over files changed since the apply"},
       kBackupOption},
      run_rollback,
  };
  return command;
}

}  // namespace csdkit::tools
