// Csd::list and Csd::test: a CSD looked at entry by entry without
// installing it. Both expand every packed entry (spread over the workers)
// and check it against the manifest when the CSD carries one.
//
// list gives the level file's level and identity and a row per entry; test
// gives every problem the installer would meet, in the order it would meet
// them: the level file, the list, the manifest, then entry by entry (its
// name, the installer's refusal, its file), and last the package step.
#include <set>
#include <vector>

#include "csd/csd_files.h"
#include "csd/package_step.h"

namespace csdkit::csd {

ListReport Csd::list(const ListOptions& options) const {
  const State& csd = *state_;
  ListReport report;
  report.level = csd.level;
  report.manifest = manifest_state();
  report.manifest_problem = csd.manifest_problem;
  report.left_in_place = csd.manifest.left_in_place;
  if (csd.root_error != 0) {
    report.error = csd.dir + ": " + csd.error;
    return report;
  }
  if (csd.list == installer::ListRead::CANNOT_OPEN) {
    report.error = csd.dir + installer::SERVICE_LIST_NAME + ": cannot be opened";
    return report;
  }
  report.list_complete = csd.list == installer::ListRead::OK;
  report.damaged = !report.list_complete || csd.manifest_state == installer::ManifestRead::BAD;
  examine_all(csd, options, [&](std::size_t i, const Examined& x) {
    const Entry& e = csd.entries[i];
    EntryReport r = entry_report(e, x);
    if (!e.name_problem.empty())
      r.problems.push_back({ProblemKind::entry_name, e.piece.text, e.piece.line, e.name_problem});
    else if (const std::string why = examined_problem(x); !why.empty())
      r.problems.push_back({examined_kind(x), e.piece.text, e.piece.line, why});
    if (!r.problems.empty()) report.damaged = true;
    if (options.on_entry) options.on_entry(r);
    report.entries.push_back(std::move(r));
  });
  return report;
}

TestReport Csd::test(const TestOptions& options) const {
  const State& csd = *state_;
  TestReport report;
  report.level = csd.level.level;
  report.entries = csd.entries.size();
  report.has_manifest = csd.has_manifest();
  auto problem = [&](ProblemKind kind, const std::string& file, int line, const std::string& what) {
    report.problems.push_back({kind, file, line, what});
    if (options.on_problem) options.on_problem(report.problems.back());
  };
  if (csd.root_error != 0) {
    problem(ProblemKind::cannot_open, csd.dir, 0, csd.error);
    return report;
  }
  if (!csd.level.accepted || !csd.level.has_number)
    problem(ProblemKind::level_file, kLevelEntry, 0, csd.level.problem);
  if (csd.list == installer::ListRead::CANNOT_OPEN) {
    problem(ProblemKind::list_file, installer::SERVICE_LIST_NAME, 0, "cannot be opened");
    return report;
  }
  if (csd.list == installer::ListRead::CANNOT_READ)
    problem(ProblemKind::list_file, installer::SERVICE_LIST_NAME, 0, "cannot be read to its end");
  if (csd.manifest_state == installer::ManifestRead::BAD)
    problem(ProblemKind::manifest_file, installer::MANIFEST_NAME, 0, csd.manifest_problem);
  if (csd.has_manifest()) {
    std::set<std::string> listed;
    for (const Entry& e : csd.entries) listed.insert(e.piece.text);
    for (const installer::ManifestFile& f : csd.manifest.files)
      if (listed.count(f.entry) == 0)
        problem(ProblemKind::manifest_file, installer::MANIFEST_NAME, 0,
                "names " + f.entry + ", which the list does not");
  }
  const std::string abs_dir = absolute_folder(csd.dir);
  examine_all(csd, options, [&](std::size_t i, const Examined& x) {
    const Entry& e = csd.entries[i];
    const std::string& name = e.piece.text;
    const int line = e.piece.line;
    if (!e.name_problem.empty()) problem(ProblemKind::entry_name, name, line, e.name_problem);
    installer::ListEntry planned;
    std::string refusal = installer::plan_entry(name, abs_dir, "", planned);
    if (!refusal.empty() && e.name_problem.empty()) {
      if (refusal.back() == '\n') refusal.pop_back();
      problem(ProblemKind::refused, name, line, "the installer refuses it: " + refusal);
    }
    if (!e.readable_name) return;
    report.packed_bytes += x.packed_size;
    if (x.complete) report.expanded_bytes += x.size;
    if (const std::string why = examined_problem(x); !why.empty())
      problem(examined_kind(x), name, line, why);
    if (!e.copied && x.complete) ++report.expanded;
  });
  report.copied = report.entries - report.expanded;
  for (const Problem& p : predict_package_step(csd, options, nullptr))
    problem(p.kind, p.file, p.line, p.what);
  return report;
}

}  // namespace csdkit::csd
