// csdkit check: the dry run. Says what csdinstall would do to an image with
// this CSD, and changes nothing (it only reads, and asks the file system
// for room and permissions).
//
// It goes the installer's way: the marker file, the level comparison with
// the installer's own message, the list with the installer's refusals, the
// names matched in the image as the installer matches them (case-insensitive
// where the exact path is not there), the manifest. Then, entry by entry:
// the file is new or replaces one, and every reason it would fail: a
// damaged source, a destination folder that is missing or not writable, a
// destination that is a folder, and too little free space. The installer
// replaces one file at a time through a temporary beside it, so the space
// needed at each step is what earlier steps added plus the file being
// written; the largest such figure must fit the free space.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "csd/commands.h"
#include "csd/csd.h"
#include "csd/parallel.h"
#include "installer/install_paths.h"
#include "installer/texts.h"
#include "platform/file_layer.h"
#include "platform/name_lookup.h"

namespace csdkit::csd {

namespace {

std::string without_newline(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

int check_csd(const std::string& csd_dir, const std::string& image_dir, int jobs, bool progress) {
  const Csd csd = open_csd(csd_dir);
  const std::string target_dir = with_slash(image_dir);
  int problems = 0;
  enum { RUNS_THROUGH, REFUSED, STOPS } outcome = RUNS_THROUGH;
  std::string stops_at;
  auto refuse = [&](const std::string& what) {
    std::printf("  FAIL     %s\n", what.c_str());
    ++problems;
    if (outcome == RUNS_THROUGH) outcome = REFUSED;
  };

  // The marker file and the levels, as the installer looks at them.
  const installer::TargetRoot root = installer::split_target_dir(target_dir);
  platform::Fd image_root;
  const int root_error = platform::open_folder(root.folder, image_root);
  const std::string marker_name = installer::marker_path("");
  std::string marker = target_dir + marker_name;
  bool marker_there = false;
  if (root_error == 0) {
    const std::string spelt = installer::image_name(image_root.get(), root, marker_name);
    marker = root.folder + spelt;
    platform::Fd file;
    struct stat st {};
    marker_there = platform::open_source_beneath(image_root.get(), spelt, file, st) == 0;
  }
  std::printf("marker file %s: %s\n", marker_there ? "found" : "not found", native(marker).c_str());
  if (!marker_there) refuse(without_newline(installer::texts::kNoInstallFile));
  std::string new_level;
  std::string installed_level;
  const std::string image_level = installer::image_path(
      target_dir, std::string("QORCPP\\TRIVANOS\\") + installer::LEVEL_FILE_NAME);
  const installer::LevelCompare levels = installer::compare_levels(
      csd.level_path.c_str(), image_level.c_str(), new_level, installed_level);
  switch (levels) {
    case installer::LEVEL_NEWER:
    case installer::LEVEL_SAME:
      std::printf(installer::texts::kLevelAbout, new_level.c_str(), installed_level.c_str());
      break;
    case installer::LEVEL_OLDER:
      std::printf(installer::texts::kLevelOlder, new_level.c_str(), installed_level.c_str());
      refuse("the CSD's level is older than the image's");
      break;
    case installer::LEVEL_UNKNOWN:
      std::printf("%s", installer::texts::kLevelUnknown);
      refuse(csd.level.accepted
                 ? "the image's level file is missing, not accepted, or of another product or "
                   "level series than the CSD's"
                 : "the CSD's level file " + std::string(LEVEL_ENTRY) + " " + csd.level.problem);
      break;
  }
  if (csd.list != installer::ListRead::OK) {
    refuse(without_newline(csd.list == installer::ListRead::CANNOT_OPEN
                               ? installer::texts::kNoList
                               : installer::texts::kListUnreadable));
    std::printf("%d problem%s; csdinstall would change nothing\n", problems,
                problems == 1 ? "" : "s");
    return kProblem;
  }
  if (csd.manifest_state == installer::ManifestRead::BAD)
    refuse("The service.sha file could not be read: " + csd.manifest_problem);

  // The expansions, spread over the workers; verdicts in list order.
  if (jobs <= 0) jobs = default_jobs();
  std::vector<Examined> examined(csd.entries.size());
  std::vector<Decoder> decoders(static_cast<std::size_t>(jobs));
  run_in_order(
      csd.entries.size(), jobs,
      [&](std::size_t i, int worker) {
        if (csd.entries[i].readable_name)
          examined[i] = examine(csd, csd.entries[i], decoders[static_cast<std::size_t>(worker)]);
      },
      [](std::size_t) {}, progress ? "csdkit: check" : "");

  std::string abs_csd = std::filesystem::absolute(csd.dir).lexically_normal().string();
  while (abs_csd.size() > 1 && abs_csd.back() == '/') abs_csd.pop_back();
  struct statvfs fs {};
  const bool know_space = root_error == 0 && ::fstatvfs(image_root.get(), &fs) == 0;
  const std::uint64_t free_bytes =
      know_space ? static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize : 0;
  std::uint64_t growth = 0;
  std::uint64_t peak = 0;
  std::string peak_entry;

  for (std::size_t i = 0; i < csd.entries.size(); ++i) {
    const Entry& e = csd.entries[i];
    const Examined& x = examined[i];
    const std::string name = e.piece.text.empty() ? "(empty line)" : e.piece.text;
    installer::ListEntry planned;
    const std::string refusal = installer::plan_entry(e.piece.text, abs_csd, target_dir, planned);
    if (!refusal.empty()) {
      refuse(name +
             ": csdinstall refuses the CSD before changing anything: " + without_newline(refusal));
      continue;
    }
    platform::Resolved how;
    if (root_error == 0 &&
        !installer::apply_image_names(planned, target_dir, image_root.get(), how)) {
      std::string names;
      for (const std::string& c : how.candidates) names += " " + c;
      refuse(name + ": csdinstall refuses the CSD before changing anything: \"" + how.component +
             "\" matches several names of the image that differ only in case:" + names);
      continue;
    }
    platform::Place place;
    int place_error = root_error != 0
                          ? root_error
                          : platform::place_beneath(image_root.get(), planned.target, place);
    struct stat st {};
    const bool exists = place_error == 0 && platform::stat_at(place, st) == 0;
    if (exists && S_ISLNK(st.st_mode)) place_error = platform::FILE_PASSES_LINK;
    if (place_error == platform::FILE_PASSES_LINK || place_error == platform::FILE_OUTSIDE_ROOT) {
      refuse(name + ": csdinstall refuses the CSD before changing anything: " +
             without_newline(place_error == platform::FILE_PASSES_LINK
                                 ? "it is reached through a symbolic link in the image"
                                 : "it names a file outside the image"));
      continue;
    }
    if (csd.has_manifest() && x.match == Examined::NOT_LISTED) {
      refuse(name +
             ": csdinstall refuses the CSD before changing anything: it is not in the "
             "service.sha file");
      continue;
    }
    if (e.copied && x.match == Examined::MISMATCH) {
      refuse(name +
             ": csdinstall refuses the CSD before changing anything: " + examined_problem(x));
      continue;
    }

    std::vector<std::string> reasons;
    if (e.piece.text.empty())
      reasons.push_back("an empty line names the CSD's own folder, which cannot be expanded");
    else if (!examined_problem(x).empty())
      reasons.push_back("the source " + examined_problem(x));
    std::uint64_t old_size = 0;
    if (place_error != 0) {
      reasons.push_back(how.status == platform::Resolved::MISSING_FOLDER
                            ? "the destination folder is missing (\"" + how.component +
                                  "\" is not in the image)"
                            : std::string("the destination folder cannot be opened: ") +
                                  platform::error_text(place_error));
    } else if (exists && S_ISDIR(st.st_mode)) {
      reasons.push_back("the destination " + native(planned.destination) + " is a folder");
    } else {
      if (exists) old_size = static_cast<std::uint64_t>(st.st_size);
      if (::faccessat(place.folder.get(), ".", W_OK | X_OK, 0) != 0)
        reasons.push_back("the destination folder of " + native(planned.destination) +
                          " is not writable");
    }
    if (reasons.empty()) {
      const std::uint64_t needed = growth + x.size;
      if (needed > peak) {
        peak = needed;
        peak_entry = name;
      }
      growth = growth + x.size > old_size ? growth + x.size - old_size : 0;
    }
    const bool renamed = planned.destination != target_dir + e.piece.text;
    std::printf("  %-8s %s%s\n", exists ? "replace" : "new", name.c_str(),
                renamed ? (" (as " + how.relative + ")").c_str() : "");
    for (const std::string& r : reasons) {
      ++problems;
      if (e.copied) {
        std::printf(
            "  FAIL     %s: the copy would fail, and csdinstall would go on without it: %s\n",
            name.c_str(), r.c_str());
      } else {
        std::printf("  FAIL     %s: %s\n", name.c_str(), r.c_str());
        if (outcome == RUNS_THROUGH) {
          outcome = STOPS;
          stops_at = name;
        }
      }
    }
  }
  if (know_space && peak > free_bytes) {
    ++problems;
    std::printf("  FAIL     %s: not enough free space: the image needs up to %" PRIu64
                " bytes for it, %" PRIu64 " are free\n",
                peak_entry.c_str(), peak, free_bytes);
    if (outcome == RUNS_THROUGH) {
      outcome = STOPS;
      stops_at = peak_entry;
    }
  }
  if (problems == 0) {
    std::printf("csdinstall would apply all %zu entries\n", csd.entries.size());
    return kOk;
  }
  std::printf("%d problem%s; ", problems, problems == 1 ? "" : "s");
  if (outcome == REFUSED)
    std::printf("csdinstall would change nothing\n");
  else if (outcome == STOPS)
    std::printf("csdinstall would stop at %s, keeping the files it changed before it\n",
                stops_at.c_str());
  else
    std::printf("csdinstall would run through the list, but not every file would be new\n");
  return kProblem;
}

}  // namespace csdkit::csd
