// The checks and the plan of an apply: see apply_plan.h.
#include "csd/apply_plan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <span>

#include "installer/install_paths.h"
#include "installer/level_file.h"
#include "installer/texts.h"
#include "platform/durable_files.h"
#include "platform/file_layer.h"

namespace csdkit::csd {

namespace {

// Builds an apply's plan by running csdinstall's checks in order and stopping at the first that
// refuses: the CSD folder opens, the image's marker file is found, the two level files compare
// acceptably, and the list and manifest are readable. Each list line is then planned, and each
// refused line goes into report.problems so all of them are reported; the run fails with the first
// once the loop ends. The image's package file, when it is a regular file, is appended last. A
// final pass marks earlier duplicates of a target as superseded and builds the commit order with
// the level and package files last.
std::string without_newline(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A text with one or two %s filled in.
std::string format(const char* text, const std::string& a, const std::string& b = "") {
  // A message longer than 511 bytes is cut short by snprintf. The second argument is passed even
  // to a text with one %s, which simply leaves it unused.
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, text, a.c_str(), b.c_str());
  return without_newline(buffer);
}

// Sets the failure kind and message and returns false, so callers can write return fail(...).
bool fail(ApplyReport& report, Failure failure, const std::string& error) {
  report.failure = failure;
  report.error = error;
  return false;
}

// Views the string's bytes without copying them; the span is valid only while s lives and is
// unchanged.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// Fills plan and report in place. On any false return, report.failure and report.error say why,
// and for list problems report.problems holds every refused line.
bool make_plan(const std::string& csd_dir, ImageSite& site, Plan& plan, ApplyReport& report) {
  plan.csd.emplace(Csd::open(csd_dir));
  const Csd& csd = *plan.csd;
  if (int error = platform::open_folder(csd.dir(), plan.root); error != 0)
    return fail(report, Failure::CSD_UNUSABLE,
                "the CSD folder " + csd_dir + " cannot be opened: " + platform::error_text(error));
  char real[PATH_MAX];
  // When realpath fails, the CSD path is used as given.
  plan.csd_path = ::realpath(csd.dir().c_str(), real) != nullptr ? real : csd.dir();
  // The trailing '/' lets plan_entry and image_name append relative names directly.
  plan.target_dir = site.path + "/";
  const installer::TargetRoot root{plan.target_dir, ""};

  // The marker file, as the image spells it.
  {
    platform::Fd marker;
    struct stat st {};
    const std::string spelt =
        installer::image_name(site.image.get(), root, installer::marker_path(""));
    // Only presence is tested; the opened descriptor closes at the end of this block.
    if (platform::open_source_beneath(site.image.get(), spelt, marker, st) != 0)
      return fail(report, Failure::NOT_AN_IMAGE,
                  without_newline(installer::texts::kNoInstallFile) + ": " + site.path + "/" +
                      installer::native_relative(installer::marker_path("")) + " is not there");
  }

  // The levels.
  const std::string level_name = std::string("QORCPP\\TRIVANOS\\") + installer::LEVEL_FILE_NAME;
  // The level file's path in the image's own spelling. Items whose target equals it become the
  // LEVEL item below.
  const std::string level_target = installer::image_name(site.image.get(), root, level_name);
  const std::string csd_level = read_level_bytes(plan.root.get(), installer::native_relative(level_name));
  const std::string installed = read_level_bytes(site.image.get(), level_target);
  // An unreadable level file reaches the comparison as empty bytes. LEVEL_UNKNOWN then says which
  // side it was, checking the CSD's first.
  switch (installer::compare_level_contents(as_bytes(csd_level), as_bytes(installed),
                                            plan.new_level, plan.old_level)) {
    // Both levels go into the report before refusing, so the caller can show them.
    case installer::LEVEL_OLDER:
      report.old_level = plan.old_level;
      report.new_level = plan.new_level;
      return fail(report, Failure::LEVEL_OLDER,
                  format(installer::texts::kLevelOlder, plan.new_level, plan.old_level));
    case installer::LEVEL_UNKNOWN:
      return fail(report, Failure::LEVEL_UNKNOWN,
                  without_newline(installer::texts::kLevelUnknown) +
                      (csd_level.empty() ? " (the CSD's level file cannot be read)"
                       : installed.empty() ? " (the image's level file cannot be read)"
                                           : ""));
    // The same level is accepted and only flagged; a newer level passes unchanged.
    case installer::LEVEL_SAME:
      plan.same_level = true;
      break;
    case installer::LEVEL_NEWER:
      break;
  }
  report.old_level = plan.old_level;
  report.new_level = plan.new_level;
  report.same_level = plan.same_level;

  // The list and the manifest.
  if (!csd.list_complete())
    return fail(report, Failure::CSD_UNUSABLE,
                without_newline(!csd.list_opened() ? installer::texts::kNoList
                                                   : installer::texts::kListUnreadable));
  // Any manifest state other than unreadable or ok leaves has_manifest false, so lines are not
  // checked against a manifest.
  if (csd.manifest_state() == ManifestState::unreadable)
    return fail(report, Failure::CSD_UNUSABLE,
                format(installer::texts::kManifestUnreadable, csd.manifest_problem()));
  if (csd.manifest_state() == ManifestState::ok) {
    std::string problem;
    if (installer::read_manifest((csd.dir() + installer::MANIFEST_NAME).c_str(), plan.manifest,
                                 problem) != installer::ManifestRead::OK)
      return fail(report, Failure::CSD_UNUSABLE,
                  format(installer::texts::kManifestUnreadable, problem));
    plan.has_manifest = true;
  }

  // Folders caches each destination folder it opens, keyed by path, so lines in the same folder
  // share one descriptor. last_of records, for each target, the index of the last item naming it.
  Folders folders(site.image.get());
  std::map<std::string, std::size_t> last_of;
  for (const ListedEntry& e : csd.entries()) {
    PlanItem item;
    const std::string& line = e.name;
    const std::string shown = line.empty() ? "(empty line)" : line;
    // A non-empty refusal means the line is refused. The loop continues so every bad line is
    // reported.
    std::string refusal = installer::plan_entry(line, plan.csd_path, plan.target_dir, item.list);
    if (!refusal.empty()) {
      report.problems.push_back({shown, without_newline(refusal)});
      continue;
    }
    platform::Resolved how;
    // On failure, how.candidates holds the names that matched, and they are appended to the
    // problem, each after a blank.
    if (!installer::apply_image_names(item.list, plan.target_dir, site.image.get(), how)) {
      std::string names;
      for (const std::string& c : how.candidates) names += " " + c;
      report.problems.push_back(
          {shown, format(installer::texts::kAmbiguousName, line) + ":" + names});
      continue;
    }
    if (plan.has_manifest) {
      // The manifest is looked up by the list line as written; a line with no manifest entry is a
      // problem.
      item.expected = plan.manifest.find(line);
      if (item.expected == nullptr) {
        report.problems.push_back({shown, format(installer::texts::kNotInManifest, line)});
        continue;
      }
    }
    item.target = item.list.target;
    int folder = -1;
    std::string name;
    // place fails when the target's folder cannot be opened beneath the image. When the folder
    // opens but the file is absent, error stays 0 and exists stays false, so a line may add a new
    // file.
    int error = folders.place(item.target, folder, name);
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW makes a link at the file's own name show up as a link and be refused
    // instead of followed.
    if (error == 0 && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      item.exists = true;
      if (S_ISLNK(st.st_mode)) error = platform::FILE_PASSES_LINK;
      else if (S_ISDIR(st.st_mode)) error = EISDIR;
      else if (!S_ISREG(st.st_mode)) error = platform::FILE_NOT_REGULAR;
    }
    if (error != 0) {
      std::string what;
      if (error == platform::FILE_PASSES_LINK)
        what = format(installer::texts::kThroughLink, line);
      else if (error == platform::FILE_OUTSIDE_ROOT)
        what = format(installer::texts::kOutsideProduct, line);
      else if (error == ENOENT && how.status == platform::Resolved::MISSING_FOLDER)
        what = "its folder \"" + how.component + "\" is not in the image";
      else if (error == EISDIR)
        what = "a folder stands where the file " + item.target + " would go";
      else
        what = std::string("the file ") + item.target + " cannot be replaced: " +
               platform::error_text(error);
      report.problems.push_back({shown, what});
      continue;
    }
    // A list line naming the image's level file becomes the LEVEL item, committed after the ENTRY
    // items.
    item.kind = item.target == level_target ? PlanItem::LEVEL : PlanItem::ENTRY;
    // A later line for the same target overwrites this index, which leaves the earlier item
    // superseded.
    last_of[item.target] = plan.items.size();
    plan.items.push_back(std::move(item));
  }
  // The error carries only the first problem; the others stay in report.problems.
  if (!report.problems.empty())
    return fail(report, Failure::CSD_UNUSABLE,
                report.problems.front().entry + ": " + report.problems.front().what);

  // The package file, replaced by what QUILBEX makes of it.
  {
    PlanItem item;
    item.kind = PlanItem::PACKAGE;
    // The package file is planned only when the image already holds it as a regular file;
    // otherwise there is no PACKAGE item.
    item.target = installer::image_name(site.image.get(), root, "KELDO.PKG");
    int folder = -1;
    std::string name;
    struct stat st {};
    if (folders.place(item.target, folder, name) == 0 &&
        ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      item.exists = true;
      last_of[item.target] = plan.items.size();
      plan.items.push_back(std::move(item));
    }
  }

  // A value of items.size() means none was found. For items a, LEVEL, b, a, PACKAGE the commit
  // order is 2, 3, 1, 4: the first a is superseded, ENTRY indexes keep list order, then come the
  // level and the package.
  std::size_t level = plan.items.size();
  std::size_t package = plan.items.size();
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    PlanItem& item = plan.items[i];
    // Only the last item for each target enters the commit; earlier ones stay in items, marked
    // superseded.
    if (last_of[item.target] != i) {
      item.superseded = true;
      continue;
    }
    if (item.kind == PlanItem::LEVEL)
      level = i;
    else if (item.kind == PlanItem::PACKAGE)
      package = i;
    else
      plan.commit.push_back(i);
  }
  // At most one LEVEL and one PACKAGE index can remain, since each must be the last item of its
  // target.
  if (level < plan.items.size()) plan.commit.push_back(level);
  if (package < plan.items.size()) plan.commit.push_back(package);
  return true;
}

}  // namespace csdkit::csd
