// csdkit test and csdkit list: a CSD looked at entry by entry without
// installing it. Both expand every packed entry (spread over the workers)
// and check it against the manifest when the CSD carries one.
//
// test prints one line per problem and ends with a summary; list prints the
// level file's level and identity and a row per entry, or the same as one
// JSON object with --json.
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <set>
#include <vector>

#include "csd/commands.h"
#include "csd/csd.h"
#include "csd/parallel.h"

namespace csdkit::csd {

namespace {

std::string entry_label(const Entry& e) {
  return (e.piece.text.empty() ? std::string("(empty)") : e.piece.text) + " (line " +
         std::to_string(e.piece.line) + ")";
}

// Examines every entry whose source can be looked at, on `jobs` workers;
// `report` sees each in list order.
std::vector<Examined> examine_all(const Csd& csd, int jobs, const std::string& label,
                                  const std::function<void(std::size_t, const Examined&)>& report) {
  // A job count of zero or less becomes default_jobs(). Each worker index then gets its own
  // decoder, so no two threads share one decoder's window.
  if (jobs <= 0) jobs = default_jobs();
  std::vector<Examined> results(csd.entries.size());
  std::vector<Decoder> decoders(static_cast<std::size_t>(jobs));
  run_in_order(
      csd.entries.size(), jobs,
      [&](std::size_t i, int worker) {
        // An entry whose name cannot be looked at is not examined. It keeps a default Examined
        // (found and complete false, match NO_MANIFEST), and `report` still receives it in its
        // place in the order.
        if (csd.entries[i].readable_name)
          results[i] = examine(csd, csd.entries[i], decoders[static_cast<std::size_t>(worker)]);
      },
      [&](std::size_t i) { report(i, results[i]); }, label);
  return results;
}

// Writes identity16 as four hex digits, then each of the three identity bytes as two hex digits
// followed by a space, then the tail bytes run together. For example, 0x12ab, bytes {1,2,3} and
// tail {0xff,0x00} give "12ab 01 02 03 ff00".
std::string identity_text(const installer::LevelInfo& l) {
  char text[96];
  std::snprintf(text, sizeof text, "%04x %02x %02x %02x ", l.identity16, l.identity_bytes[0],
                l.identity_bytes[1], l.identity_bytes[2]);
  std::string s = text;
  for (std::uint8_t b : l.identity_tail) {
    std::snprintf(text, sizeof text, "%02x", b);
    s += text;
  }
  return s;
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

const char* match_name(Examined::Match m) {
  switch (m) {
    case Examined::NO_MANIFEST:
      return "none";
    case Examined::MATCH:
      return "ok";
    case Examined::MISMATCH:
      return "MISMATCH";
    case Examined::NOT_LISTED:
      return "not listed";
  }
  // Reached only for a value outside the four enumerators.
  return "";
}

}  // namespace

// Each problem is printed as "what: text" and counted. Any problem ends with the count and
// kProblem; otherwise a one-line summary is printed and kOk returned.
int test_csd(const std::string& csd_dir, int jobs, bool progress) {
  const Csd csd = open_csd(csd_dir);
  int problems = 0;
  auto problem = [&](const std::string& what, const std::string& text) {
    std::printf("%s: %s\n", what.c_str(), text.c_str());
    ++problems;
  };
  // The level file counts as a problem when it is refused or carries no number. Checking goes on
  // either way.
  if (!csd.level.accepted || !csd.level.has_number)
    problem(std::string("the level file ") + LEVEL_ENTRY, csd.level.problem);
  // Without a list there are no entries to check, so the count is printed at once.
  if (csd.list == installer::ListRead::CANNOT_OPEN) {
    problem(installer::SERVICE_LIST_NAME, "cannot be opened");
    std::printf("%d problems\n", problems);
    return kProblem;
  }
  if (csd.list == installer::ListRead::CANNOT_READ)
    problem(installer::SERVICE_LIST_NAME, "cannot be read to its end");
  if (csd.manifest_state == installer::ManifestRead::BAD)
    problem(installer::MANIFEST_NAME, csd.manifest_problem);
  // Reports each manifest file whose entry never appears in the list. The set collapses entries
  // listed twice.
  if (csd.has_manifest()) {
    std::set<std::string> listed;
    for (const Entry& e : csd.entries) listed.insert(e.piece.text);
    for (const installer::ManifestFile& f : csd.manifest.files)
      if (listed.count(f.entry) == 0)
        problem(installer::MANIFEST_NAME, "names " + f.entry + ", which the list does not");
  }
  // The CSD's absolute, normal path with trailing '/' removed, keeping a lone "/". It is the
  // folder plan_entry sees the entry applied to. Relative "pkg/" from "/w" gives "/w/pkg/", then
  // "/w/pkg".
  const std::string csd_dir_path = std::filesystem::absolute(csd.dir).lexically_normal().string();
  std::string abs_dir = csd_dir_path;
  while (abs_dir.size() > 1 && abs_dir.back() == '/') abs_dir.pop_back();

  std::size_t expanded = 0;
  examine_all(csd, jobs, progress ? "csdkit: test" : "", [&](std::size_t i, const Examined& x) {
    const Entry& e = csd.entries[i];
    const std::string label = entry_label(e);
    if (!e.name_problem.empty()) problem(label, e.name_problem);
    installer::ListEntry planned;
    // A refusal from plan_entry is reported only when the entry has no name problem already, so an
    // entry is not refused twice. Its trailing newline is dropped because problem() adds one.
    std::string refusal = installer::plan_entry(e.piece.text, abs_dir, "", planned);
    if (!refusal.empty() && e.name_problem.empty()) {
      if (refusal.back() == '\n') refusal.pop_back();
      problem(label, "the installer refuses it: " + refusal);
    }
    if (!e.readable_name) return;
    const std::string why = examined_problem(x);
    if (!why.empty()) problem(label, why);
    // Counts packed entries expanded to their end. The summary's copied figure is simply the entry
    // count minus this number.
    if (!e.copied && x.complete) ++expanded;
  });
  if (problems != 0) {
    std::printf("%d problem%s\n", problems, problems == 1 ? "" : "s");
    return kProblem;
  }
  std::printf("ok: level %s, %zu entries (%zu expanded, %zu copied), %s\n", csd.level.level.c_str(),
              csd.entries.size(), expanded, csd.entries.size() - expanded,
              csd.has_manifest() ? "every file matches the manifest" : "no manifest");
  return kOk;
}

// Prints a header, then one row per entry, then the files left in place; with `json` it prints the
// same as one JSON object. `damaged` gathers list, manifest and entry problems and decides the
// exit status. Only a list that cannot be opened stops it early.
int list_csd(const std::string& csd_dir, bool json, int jobs, bool progress) {
  const Csd csd = open_csd(csd_dir);
  if (csd.list == installer::ListRead::CANNOT_OPEN) {
    std::fprintf(stderr, "csdkit: list: %s%s: cannot be opened\n", csd.dir.c_str(),
                 installer::SERVICE_LIST_NAME);
    return kProblem;
  }
  bool damaged =
      csd.list != installer::ListRead::OK || csd.manifest_state == installer::ManifestRead::BAD;
  const installer::LevelInfo& l = csd.level;
  if (!json) {
    std::printf("level file   %s: %s\n", LEVEL_ENTRY,
                l.accepted ? "accepted" : ("NOT ACCEPTED: it " + l.problem).c_str());
    if (l.accepted) {
      std::printf("level        %s\n", l.level.c_str());
      std::printf("identity     %s\n", identity_text(l).c_str());
      std::printf("description  %s\n", l.description.c_str());
    }
    std::printf("manifest     %s\n", csd.has_manifest() ? installer::MANIFEST_NAME
                                     : csd.manifest_state == installer::ManifestRead::BAD
                                         ? ("UNREADABLE: " + csd.manifest_problem).c_str()
                                         : "none (files cannot be checked)");
    std::printf("%-6s %10s %10s  %-19s  %-8s  %s\n", "kind", "packed", "expanded", "time",
                "manifest", "entry");
  } else {
    // The JSON object is printed in pieces: the "entries" array opened here is closed after
    // examine_all.
    std::printf("{\"level_file\": {\"accepted\": %s", l.accepted ? "true" : "false");
    if (l.accepted)
      std::printf(", \"level\": %s, \"identity\": %s, \"description\": %s",
                  json_string(l.level).c_str(), json_string(identity_text(l)).c_str(),
                  json_string(l.description).c_str());
    else
      std::printf(", \"problem\": %s", json_string(l.problem).c_str());
    std::printf("},\n \"manifest\": %s,\n \"entries\": [",
                csd.has_manifest()                                   ? "true"
                : csd.manifest_state == installer::ManifestRead::BAD ? "\"unreadable\""
                                                                     : "false");
  }
  examine_all(
      csd, jobs, json || !progress ? "" : "csdkit: list", [&](std::size_t i, const Examined& x) {
        const Entry& e = csd.entries[i];
        // A row shows one problem. A name problem takes precedence over what examining the source
        // found.
        std::string why = e.name_problem;
        if (why.empty()) why = examined_problem(x);
        if (!why.empty()) damaged = true;
        const char* kind = e.copied ? "copy" : "expand";
        if (json) {
          // A comma comes before every entry but the first. This holds because every index,
          // readable or not, reaches this callback in list order from 0.
          std::printf("%s\n  {\"entry\": %s, \"line\": %d, \"kind\": \"%s\"", i ? "," : "",
                      json_string(e.piece.text).c_str(), e.piece.line, kind);
          // Packed size and times appear only when the source was found; the expanded size and
          // digest only when it was read to its end.
          if (x.found)
            std::printf(", \"packed\": %" PRIu64 ", \"time\": %s, \"mtime\": %lld", x.packed_size,
                        json_string(format_time(x.mtime)).c_str(), static_cast<long long>(x.mtime));
          if (x.complete)
            std::printf(", \"expanded\": %" PRIu64 ", \"sha256\": \"%s\"", x.size,
                        installer::to_hex(x.digest).c_str());
          std::printf(", \"manifest\": \"%s\"", match_name(x.match));
          if (!why.empty()) std::printf(", \"problem\": %s", json_string(why).c_str());
          std::printf("}");
          return;
        }
        // A '-' marks a value the examination could not give.
        const std::string packed = x.found ? std::to_string(x.packed_size) : "-";
        const std::string size = x.complete ? std::to_string(x.size) : "-";
        std::printf("%-6s %10s %10s  %-19s  %-8s  %s\n", kind, packed.c_str(), size.c_str(),
                    x.found ? format_time(x.mtime).c_str() : "-", match_name(x.match),
                    e.piece.text.c_str());
        if (!why.empty()) std::printf("         problem: line %d %s\n", e.piece.line, why.c_str());
      });
  const std::vector<std::string>& kept = csd.manifest.left_in_place;
  if (json) {
    std::printf("\n ],\n \"left_in_place\": [");
    for (std::size_t i = 0; i < kept.size(); ++i)
      std::printf("%s%s", i ? ", " : "", json_string(kept[i]).c_str());
    std::printf("]}\n");
  } else if (!kept.empty()) {
    // The noun, verb and pronoun follow the count, e.g. "1 file ... is ... keeps it" against "2
    // files ... are ... keeps them".
    std::printf(
        "left in place: %zu file%s of the tree this CSD was made against %s not in the new "
        "tree; a CSD cannot delete files, so the image keeps %s:\n",
        kept.size(), kept.size() == 1 ? "" : "s", kept.size() == 1 ? "is" : "are",
        kept.size() == 1 ? "it" : "them");
    for (const std::string& entry : kept) std::printf("       %s\n", entry.c_str());
  }
  // A list not read to its end, an unreadable manifest or any entry problem gives kProblem, even
  // though every row was printed.
  return damaged ? kProblem : kOk;
}

}  // namespace csdkit::csd
