// The CSD commands' text output: see csd_text.h.
#include "tools/csd_text.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "installer/texts.h"

namespace csdkit::tools {

namespace {

std::string entry_label(const csd::Problem& p) {
  return (p.file.empty() ? std::string("(empty)") : p.file) + " (line " + std::to_string(p.line) +
         ")";
}

// A mismatch is printed in upper case so it stands out in the list; a value outside the
// enumerators prints as an empty string.
const char* match_word(csd::ManifestMatch m) {
  switch (m) {
    case csd::ManifestMatch::none:
      return "none";
    case csd::ManifestMatch::ok:
      return "ok";
    case csd::ManifestMatch::mismatch:
      return "MISMATCH";
    case csd::ManifestMatch::not_listed:
      return "not listed";
  }
  return "";
}

// Anything but exactly 1 takes the plural, so 0 gives "0 problems".
const char* plural(std::size_t n) {
  return n == 1 ? "" : "s";
}

// The prefix is 11 characters wide, the same as "  %-8s " in print_check, so failure text lines up
// with the entry names.
void fail_line(const std::string& text) {
  std::printf("  FAIL     %s\n", text.c_str());
}

std::string check_name(const std::string& name) {
  return name.empty() ? std::string("(empty line)") : name;
}

}  // namespace

// Uses the local time zone via POSIX localtime_r; the 19-character result fits the 32-byte buffer
// and the %-19s column of the list.
std::string format_time(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

void print_list_head(const csd::Csd& csd) {
  const csd::LevelFile& l = csd.level();
  // The temporary string from the concatenation lives until the end of the full expression, so its
  // c_str() stays valid while printf runs.
  std::printf("level file   %s: %s\n", csd::kLevelEntry,
              l.accepted ? "accepted" : ("NOT ACCEPTED: it " + l.problem).c_str());
  if (l.accepted) {
    std::printf("level        %s\n", l.level.c_str());
    std::printf("identity     %s\n", l.identity.c_str());
    std::printf("description  %s\n", l.description.c_str());
  }
  std::printf("manifest     %s\n", csd.manifest_state() == csd::ManifestState::ok ? "service.sha"
                                   : csd.manifest_state() == csd::ManifestState::unreadable
                                       ? ("UNREADABLE: " + csd.manifest_problem()).c_str()
                                       : "none (files cannot be checked)");
  // These widths must stay equal to the format in print_list_entry for the columns to line up.
  std::printf("%-6s %10s %10s  %-19s  %-8s  %s\n", "kind", "packed", "expanded", "time", "manifest",
              "entry");
}

void print_list_entry(const csd::EntryReport& e) {
  const std::string packed = e.found ? std::to_string(e.packed_size) : "-";
  const std::string size = e.complete ? std::to_string(e.size) : "-";
  std::printf("%-6s %10s %10s  %-19s  %-8s  %s\n", csd::to_string(e.kind), packed.c_str(),
              size.c_str(), e.found ? format_time(e.mtime).c_str() : "-", match_word(e.manifest),
              e.name.c_str());
  // Only the first of an entry's problems is shown, with the entry's list line.
  if (!e.problems.empty())
    std::printf("         problem: line %d %s\n", e.line, e.problems.front().what.c_str());
}

void print_left_in_place(const std::vector<std::string>& kept) {
  if (kept.empty()) return;
  // Words follow the count: one name gives "1 file ... is ... keeps it", three give "3 files ...
  // are ... keeps them".
  std::printf(
      "left in place: %zu file%s of the tree this CSD was made against %s not in the new "
      "tree; a CSD cannot delete files, so the image keeps %s:\n",
      kept.size(), plural(kept.size()), kept.size() == 1 ? "is" : "are",
      kept.size() == 1 ? "it" : "them");
  for (const std::string& entry : kept) std::printf("       %s\n", entry.c_str());
}

void print_test_problem(const csd::Problem& p) {
  std::string label;
  // Problems with a list line are labelled by entry and line, a level-file problem without one
  // gets "the level file" before its name, and any other is labelled by the bare file name.
  if (p.line > 0)
    label = entry_label(p);
  else if (p.kind == csd::ProblemKind::level_file)
    label = "the level file " + p.file;
  else
    label = p.file;
  std::printf("%s: %s\n", label.c_str(), p.what.c_str());
}

void print_test_end(const csd::TestReport& r) {
  // With any problem only the count is printed, since each problem was already printed on its own
  // line.
  if (!r.problems.empty()) {
    std::printf("%zu problem%s\n", r.problems.size(), plural(r.problems.size()));
    return;
  }
  std::printf("ok: level %s, %zu entries (%zu expanded, %zu copied), %s\n", r.level.c_str(),
              r.entries, r.expanded, r.copied,
              r.has_manifest ? "every file matches the manifest" : "no manifest");
}

void print_check(const csd::CheckReport& r) {
  // `before` indexes r.before: a leading marker_missing problem is printed right under the marker
  // line, and the loop after the switch resumes past it so it is not printed twice.
  std::size_t before = 0;
  auto before_line = [&](const csd::Problem& p) {
    // Only cannot_open problems get the file name prefixed; the others are printed as their text
    // alone.
    fail_line(p.kind == csd::ProblemKind::cannot_open ? p.file + ": " + p.what : p.what);
  };
  if (r.image_opened) {
    std::printf("marker file %s: %s\n", r.marker_found ? "found" : "not found",
                r.marker_path.c_str());
    if (!r.marker_found && !r.before.empty() &&
        r.before.front().kind == csd::ProblemKind::marker_missing)
      before_line(r.before[before++]);
    switch (r.levels) {
      case csd::LevelVerdict::newer:
      case csd::LevelVerdict::same:
        // The installer's own texts are the printf formats here, each taking the CSD's level and
        // then the image's.
        std::printf(installer::texts::kLevelAbout, r.new_level.c_str(), r.installed_level.c_str());
        break;
      case csd::LevelVerdict::older:
        std::printf(installer::texts::kLevelOlder, r.new_level.c_str(), r.installed_level.c_str());
        break;
      case csd::LevelVerdict::unknown:
        std::printf("%s", installer::texts::kLevelUnknown);
        break;
    }
  }
  for (; before < r.before.size(); ++before) before_line(r.before[before]);
  for (const csd::CheckedEntry& e : r.entries) {
    const std::string name = check_name(e.name);
    // A refused entry prints only its FAIL lines, with no new or replace line.
    if (e.refused) {
      for (const csd::Problem& p : e.problems) fail_line(name + ": " + p.what);
      continue;
    }
    std::printf("  %-8s %s%s\n", e.replaces ? "replace" : "new", name.c_str(),
                e.image_name.empty() ? "" : (" (as " + e.image_name + ")").c_str());
    for (const csd::Problem& p : e.problems) fail_line(name + ": " + p.what);
  }
  for (const csd::Problem& p : r.after) fail_line(p.file + ": " + p.what);
  // With no problems the outcome is not consulted at all.
  if (r.problem_count == 0) {
    std::printf("csdinstall would apply all %zu entries\n", r.entries.size());
    return;
  }
  std::printf("%zu problem%s; ", r.problem_count, plural(r.problem_count));
  switch (r.outcome) {
    case csd::CheckReport::Outcome::refused:
      std::printf("csdinstall would change nothing\n");
      break;
    case csd::CheckReport::Outcome::stops:
      std::printf("csdinstall would stop at %s, keeping the files it changed before it\n",
                  check_name(r.stops_at).c_str());
      break;
    // These two outcomes share one message once at least one problem was counted.
    case csd::CheckReport::Outcome::runs_through:
    case csd::CheckReport::Outcome::applies_all:
      std::printf("csdinstall would install every entry, but not update the package file\n");
      break;
  }
}

void print_extract_problem(const csd::Problem& p) {
  std::printf("line %d %s: %s; not written\n", p.line, p.file.empty() ? "(empty)" : p.file.c_str(),
              p.what.c_str());
}

void print_extract_end(const csd::ExtractReport& r) {
  std::printf("%zu file%s written under %s", r.written, plural(r.written), r.out_dir.c_str());
  // "entry" or "entries" is built from the stem "entr".
  if (!r.problems.empty())
    std::printf(", %zu entr%s not", r.problems.size(), r.problems.size() == 1 ? "y" : "ies");
  std::printf("\n");
}

void print_built_file(const csd::BuiltFile& f) {
  std::printf("  %-6s %10" PRIu64 " -> %10" PRIu64 "  %s\n",
              f.kind == csd::EntryKind::copy ? "copy" : "pack", f.size, f.stored, f.name.c_str());
}

void print_build_end(const csd::BuildReport& r) {
  std::printf("%s: level %s, %zu entries, %" PRIu64 " bytes stored for %" PRIu64 "\n",
              r.csd_dir.c_str(), r.level.c_str(), r.files.size(), r.bytes_stored, r.bytes_in);
  // Each name left in place gets a line of its own.
  for (const std::string& line : r.left_in_place)
    std::printf("left in place: %s is not in the new tree; a CSD cannot delete it\n", line.c_str());
}

void print_level_file(const std::string& file, const csd::LevelFile& l) {
  std::printf("file          %s\n", file.c_str());
  std::printf("size          %" PRIu64 " bytes\n", l.size);
  if (!l.accepted) {
    std::printf("accepted      no: it %s\n", l.problem.c_str());
    return;
  }
  // Record offset and level fields are printed only for an accepted file.
  std::printf("record at     %u\n", l.record_offset);
  std::printf("level         %s\n", l.level.c_str());
  if (l.has_number)
    std::printf("level number  %d\n", l.number);
  else
    std::printf("level number  none: the installer cannot compare this file\n");
  std::printf("identity      %s\n", l.identity.c_str());
  std::printf("description   %s\n", l.description.c_str());
  // This closing line reports has_number, not accepted, so an accepted file without a level number
  // ends with "accepted no".
  std::printf("accepted      %s\n", l.has_number ? "yes" : "no");
}

}  // namespace csdkit::tools
