// Csd::check: the dry run. Says what csdinstall would do to an image with
// this CSD, and changes nothing (it only reads, without changing access
// times where permitted, and asks the file system for room and permissions).
//
// It goes the installer's way: the marker file, the level comparison, the
// list with the installer's refusals, the names matched in the image as the
// installer matches them (case-insensitive where the exact path is not
// there), the manifest. Then, entry by entry: the file is new or replaces
// one, and every reason it would fail: a damaged source, a destination
// folder that is missing or not writable, a destination that is a folder,
// too little free space. Last the package step (package_step.h).
//
// Free space: see space_plan.h.
//
// The run stops at the first entry that fails, copied or expanded; a problem
// found before the first change (a refusal) means it changes nothing.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

#include "csd/csd_files.h"
#include "csd/package_step.h"
#include "csd/space_plan.h"
#include "installer/install_paths.h"
#include "installer/texts.h"
#include "platform/file_layer.h"
#include "platform/name_lookup.h"

namespace csdkit::csd {

namespace {

// Removes every trailing '\n', not just one, because the installer's texts end in a newline and
// each problem here is one line; "text\n\n" gives "text", and an empty string stays empty.
std::string without_newline(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Put before each per-entry refusal so the message says the run would stop before its first
// change.
constexpr const char* kRefuses = "csdinstall refuses the CSD before changing anything: ";

}  // namespace

// The outcome only leaves applies_all in three ways. Any refusal sets refused, and that overrides
// the others. The first entry with a reason sets stops, and a package-step problem sets
// runs_through, but each of these only while the outcome is still applies_all. problem_count adds
// up every problem in before, in entries and in after.
CheckReport Csd::check(const std::string& image_dir, const CheckOptions& options) const {
  const State& csd = *state_;
  const std::string target_dir = with_slash(image_dir);
  CheckReport report;
  auto refuse = [&](ProblemKind kind, const std::string& file, const std::string& what) {
    report.before.push_back({kind, file, 0, what});
    ++report.problem_count;
    report.outcome = CheckReport::Outcome::refused;
  };
  // Without the CSD's folder nothing else can be read, so that one problem is the whole report.
  if (csd.root_error != 0) {
    refuse(ProblemKind::cannot_open, csd.dir, csd.error);
    return report;
  }

  // The marker file and the levels, as the installer looks at them.
  const installer::TargetRoot root = installer::split_target_dir(target_dir);
  platform::Fd image_root;
  // The image's root is opened once, and every later lookup (marker, names, destinations, free
  // space, package step) goes beneath this descriptor. If it fails, the report ends with
  // image_opened still false.
  if (const int root_error = platform::open_folder(root.folder, image_root); root_error != 0) {
    refuse(ProblemKind::cannot_open, image_dir,
           std::string("cannot be opened: ") + platform::error_text(root_error));
    return report;
  }
  report.image_opened = true;
  const std::string marker_name = installer::marker_path("");
  // marker_path("") gives the marker's name relative to the root; image_name returns the spelling
  // the image really has, so the reported path is one that exists.
  const std::string spelt_marker = installer::image_name(image_root.get(), root, marker_name);
  report.marker_path = native(root.folder + spelt_marker);
  {
    platform::Fd file;
    struct stat st {};
    // It only has to open as a source file beneath the root; the descriptor is closed when this
    // block ends.
    report.marker_found =
        platform::open_source_beneath(image_root.get(), spelt_marker, file, st) == 0;
  }
  // A missing marker refuses the CSD, but the check goes on, so the report also shows level and
  // list problems.
  if (!report.marker_found)
    refuse(ProblemKind::marker_missing, marker_name,
           without_newline(installer::texts::kNoInstallFile));

  const std::string image_level = installer::image_path(
      target_dir, std::string("QORCPP\\TRIVANOS\\") + installer::LEVEL_FILE_NAME);
  std::string csd_bytes, image_bytes;
  // Only the raw bytes are used, because the installer's comparison works on file contents. A
  // level file that cannot be opened leaves its string empty.
  read_level(csd.level_path, &csd_bytes);
  read_level(image_level, &image_bytes);
  // Views the string's bytes without copying them, so it is valid only while csd_bytes and
  // image_bytes live, which covers the call below.
  auto span_of = [](const std::string& s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  // Also fills new_level and installed_level with the two levels as text for the report.
  const installer::LevelCompare levels = installer::compare_level_contents(
      span_of(csd_bytes), span_of(image_bytes), report.new_level, report.installed_level);
  // Only older and unknown are refusals; newer and same let the check go on to the list.
  switch (levels) {
    case installer::LEVEL_NEWER:
      report.levels = LevelVerdict::newer;
      break;
    case installer::LEVEL_SAME:
      report.levels = LevelVerdict::same;
      break;
    case installer::LEVEL_OLDER:
      report.levels = LevelVerdict::older;
      refuse(ProblemKind::level_older, kLevelEntry, "the CSD's level is older than the image's");
      break;
    case installer::LEVEL_UNKNOWN:
      report.levels = LevelVerdict::unknown;
      // When the CSD's own level file was accepted, the fault lies with the image's; otherwise the
      // CSD's own problem is cited.
      refuse(ProblemKind::level_unknown, kLevelEntry,
             csd.level.accepted
                 ? "the image's level file is missing, not accepted, or of another product or "
                   "level series than the CSD's"
                 : "the CSD's level file " + std::string(kLevelEntry) + " " + csd.level.problem);
      break;
  }
  // Without a completely read list the entries are not known, so the check ends here.
  if (csd.list != installer::ListRead::OK) {
    refuse(ProblemKind::list_file, installer::SERVICE_LIST_NAME,
           without_newline(csd.list == installer::ListRead::CANNOT_OPEN
                               ? installer::texts::kNoList
                               : installer::texts::kListUnreadable));
    return report;
  }
  // A manifest that cannot be read is a refusal, yet the entries are still walked; has_manifest()
  // is then false, so no entry below is refused as unlisted.
  if (csd.manifest_state == installer::ManifestRead::BAD)
    refuse(ProblemKind::manifest_file, installer::MANIFEST_NAME,
           "The service.sha file could not be read: " + csd.manifest_problem);

  // The expansions, spread over the workers.
  const std::vector<Examined> examined = examine_all(csd, options, nullptr);

  // Absolute and lexically normal, with no '/' at its end; plan_entry builds the installer's paths
  // from it.
  const std::string abs_csd = absolute_folder(csd.dir);
  struct statvfs fs {};
  // Free bytes are f_bavail times f_frsize, e.g. 1000 available blocks of 4096 bytes give 4096000.
  // When fstatvfs fails, know_space is false, and no entry gets a space reason.
  const bool know_space = ::fstatvfs(image_root.get(), &fs) == 0;
  const std::uint64_t free_bytes =
      know_space ? static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize : 0;
  SpacePlan space(free_bytes);

  // Entries are taken in list order, the installer's order, so stops_at and the space plan follow
  // the order in which it would change the image.
  for (std::size_t i = 0; i < csd.entries.size(); ++i) {
    const Entry& e = csd.entries[i];
    const Examined& x = examined[i];
    CheckedEntry c;
    c.name = e.piece.text;
    c.line = e.piece.line;
    c.kind = e.copied ? EntryKind::copy : EntryKind::expand;
    // Packed bytes count every entry, refused or not; expanded bytes count only entries read or
    // expanded to their end.
    report.packed_bytes += x.packed_size;
    if (x.complete) report.expanded_bytes += x.size;
    // Moves c into the report, so every call must be followed by continue and c is not touched
    // again.
    auto refused = [&](const std::string& what) {
      c.refused = true;
      c.problems.push_back({ProblemKind::refused, c.name, c.line, kRefuses + what});
      ++report.problem_count;
      report.outcome = CheckReport::Outcome::refused;
      report.entries.push_back(std::move(c));
    };
    installer::ListEntry planned;
    // A non-empty result is the installer's own refusal of this entry name; only when it is empty
    // is planned filled.
    const std::string refusal = installer::plan_entry(e.piece.text, abs_csd, target_dir, planned);
    if (!refusal.empty()) {
      refused(without_newline(refusal));
      continue;
    }
    platform::Resolved how;
    // Rewrites planned to the names the image has. It fails when one component matches several
    // names differing only in case, and how then holds that component and its candidates.
    if (!installer::apply_image_names(planned, target_dir, image_root.get(), how)) {
      std::string names;
      for (const std::string& candidate : how.candidates) names += " " + candidate;
      refused("\"" + how.component +
              "\" matches several names of the image that differ only in case:" + names);
      continue;
    }
    platform::Place place;
    int place_error = platform::place_beneath(image_root.get(), planned.target, place);
    struct stat st {};
    const bool exists = place_error == 0 && platform::stat_at(place, st) == 0;
    // A destination that is itself a symbolic link is treated like a path that passes through one.
    if (exists && S_ISLNK(st.st_mode)) place_error = platform::FILE_PASSES_LINK;
    // Only these two place errors are refusals; any other, such as a missing folder, becomes a
    // reason below.
    if (place_error == platform::FILE_PASSES_LINK || place_error == platform::FILE_OUTSIDE_ROOT) {
      refused(place_error == platform::FILE_PASSES_LINK
                  ? "it is reached through a symbolic link in the image"
                  : "it names a file outside the image");
      continue;
    }
    // With a manifest, an unlisted entry and a copied entry that does not match are refused before
    // any change. An expanded entry that does not match falls through to a reason instead.
    if (csd.has_manifest() && x.match == Examined::NOT_LISTED) {
      refused("it is not in the service.sha file");
      continue;
    }
    if (e.copied && x.match == Examined::MISMATCH) {
      refused(examined_problem(x));
      continue;
    }

    // Adds a reason without touching the outcome; the outcome is settled once all reasons for the
    // entry are in.
    auto reason = [&](ProblemKind kind, const std::string& what) {
      c.problems.push_back({kind, c.name, c.line, what});
    };
    // An empty name is never examined, since readable_name is false for it, so it gets this reason
    // in place of a source problem.
    if (e.piece.text.empty())
      reason(ProblemKind::entry_name,
             "an empty line names the CSD's own folder, which cannot be expanded");
    else if (const std::string why = examined_problem(x); !why.empty())
      reason(examined_kind(x), "the source " + why);
    // MISSING_FOLDER names the first component not found in the image; any other error is shown as
    // the file system's text.
    if (place_error != 0) {
      reason(
          ProblemKind::destination,
          how.status == platform::Resolved::MISSING_FOLDER
              ? "the destination folder is missing (\"" + how.component + "\" is not in the image)"
              : std::string("the destination folder cannot be opened: ") +
                    platform::error_text(place_error));
    } else if (exists && S_ISDIR(st.st_mode)) {
      reason(ProblemKind::destination,
             "the destination " + native(planned.destination) + " is a folder");
    } else {
      // old_size is kept only for an existing destination that is not a folder; the space plan
      // counts it as room the replacement frees.
      if (exists) c.old_size = static_cast<std::uint64_t>(st.st_size);
      // Write and search permission on the destination's folder are what creating or replacing a
      // file in it needs.
      if (::faccessat(place.folder.get(), ".", W_OK | X_OK, 0) != 0)
        reason(ProblemKind::destination,
               "the destination folder of " + native(planned.destination) + " is not writable");
    }
    c.replaces = exists;
    c.size = x.size;
    // image_name is reported only when the image's spelling differs from the path the list gives.
    if (planned.destination != target_dir + e.piece.text) c.image_name = how.relative;
    // Only entries with no other reason enter the space plan, so a failing entry adds nothing to
    // the room needed. step returns true when this entry no longer fits, and needed() then gives
    // the bytes the plan asks for.
    if (c.problems.empty() && know_space && space.step(x.size, c.old_size))
      reason(ProblemKind::no_space, "not enough free space: the image needs up to " +
                                        std::to_string(space.needed()) + " bytes for it, " +
                                        std::to_string(free_bytes) + " are free");
    report.problem_count += c.problems.size();
    // stops_at is the first entry with a reason. Later entries are still checked and reported,
    // although the installer would stop there.
    if (!c.problems.empty() && report.outcome == CheckReport::Outcome::applies_all) {
      report.outcome = CheckReport::Outcome::stops;
      report.stops_at = c.name;
    }
    report.entries.push_back(std::move(c));
  }

  // The package step is predicted against the same opened root and split target, after all
  // entries.
  PackageImage image{image_root.get(), root};
  for (Problem& p : predict_package_step(csd, options, &image)) {
    ++report.problem_count;
    // A package-step problem only marks runs_through when no earlier problem has already changed
    // the outcome.
    if (report.outcome == CheckReport::Outcome::applies_all)
      report.outcome = CheckReport::Outcome::runs_through;
    report.after.push_back(std::move(p));
  }
  return report;
}

}  // namespace csdkit::csd
