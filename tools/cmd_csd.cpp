// The csdkit commands on a whole CSD: list, test, extract, check, build and
// level. Each describes itself for the command table, hands its parsed
// options to the CSD library (csdkit/csd.h), where the work is done with the
// installer's own readers and rules, and prints the report it gets back:
// text (csd_text.h) or, for list, test and check with --json, one JSON
// object (csd_json.h).
//
// Output: everything is printed on the calling thread, from the library's
// callbacks while the work goes on and from the report at the end, so the
// lines of different workers never mix. -q leaves out the progress line and
// the lines of work done (build's stored files, extract's count); -v adds
// the closing summary line of sizes and speed on standard error (test,
// check). A run that cannot look at the CSD, or runs out of memory, ends
// with one line on standard error (or, with --json, one object on standard
// output) and status 1.
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "csdkit/csd.h"
#include "platform/environment.h"
#include "tools/commands.h"
#include "tools/csd_json.h"
#include "tools/csd_progress.h"
#include "tools/csd_text.h"
#include "tools/io.h"
#include "tools/progress.h"

namespace csdkit::tools {

namespace {

const Option kJobsOption = {"jobs", 'j', "jobs", "N",
                            "N workers, each with its own decoder or\nencoder (default: one per "
                            "core)"};
const Option kJsonOption = {"json", 0, "json", nullptr, "the same as one JSON object, for scripts"};

// -j N, or 0 for one per core. False after the usage error.
bool jobs(const Invocation& inv, int& count) {
  count = 0;
  const std::optional<std::string> v = inv.value("jobs");
  if (!v) return true;
  char* end = nullptr;
  const long n = std::strtol(v->c_str(), &end, 10);
  if (v->empty() || *end != '\0' || n < 1 || n > 256) {
    inv.messages.usage_error("-j needs a number of workers from 1 to 256");
    return false;
  }
  count = static_cast<int>(n);
  return true;
}

// The operands a command needs: exactly `count` of them, named `names`.
bool operands(const Invocation& inv, std::size_t count, const char* names) {
  if (inv.operands.size() == count) return true;
  inv.messages.usage_error(inv.operands.size() < count ? std::string("needs ") + names
                                                       : std::string("takes only ") + names +
                                                             ", not '" + inv.operands[count] + "'");
  return false;
}

// Runs `body`; memory that runs out, or another failure the library lets
// through, ends the command with one line (or one JSON object).
template <typename Body>
int guarded(const Invocation& inv, bool json, const std::string& csd_dir, Body body) {
  std::string failure;
  try {
    return body();
  } catch (const std::bad_alloc&) {
    failure = "out of memory";
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (json)
    print_json(failure_json(csd_dir, failure));
  else
    inv.messages.note(failure);
  return kExitFailure;
}

std::string label(const Invocation& inv) {
  return std::string("csdkit: ") + inv.command().name;
}

// What test and check found, for -v's closing line and the exit status.
struct Looked {
  std::size_t entries = 0;
  std::uint64_t packed_bytes = 0, expanded_bytes = 0;
  bool ok = false;
};

// test and check, which look at a CSD (the first of `count` operands) the
// way the installer will: the CSD opened (with --json, one that cannot be
// ends in its failure object), the progress line, the options of what the
// installer will run with (this process's PATH, the library's default, and
// the installed path when ZANTOR is set), and -v's closing line. `look`
// gets the CSD, the options and the progress line, prints the report and
// says what it found.
template <typename Look>
int look_as_installer(Invocation& inv, std::size_t count, const char* names, Look look) {
  int j = 0;
  if (!jobs(inv, j)) return kExitUsage;
  if (!operands(inv, count, names)) return kExitUsage;
  const std::string& dir = inv.operands[0];
  const bool json = inv.given("json");
  return guarded(inv, json, dir, [&] {
    const csd::Csd csd = csd::Csd::open(dir);
    if (json && !csd.error().empty()) {
      print_json(failure_json(dir, csd.dir() + ": " + csd.error()));
      return kExitFailure;
    }
    CsdProgress progress(label(inv), !json && progress_wanted(inv.quiet, true));
    csd::CheckOptions options;
    options.jobs = j;
    options.installed = platform::environment_value("ZANTOR").has_value();
    options.progress = [&](const csd::Progress& p) { progress.show(p); };
    const Looked found = look(csd, options, progress, json);
    if (inv.verbose)
      inv.messages.note(std::to_string(found.entries) + " entries: " +
                        summary_text(found.packed_bytes, found.expanded_bytes, found.packed_bytes,
                                     found.expanded_bytes, progress.seconds()));
    return found.ok ? kExitSuccess : kExitFailure;
  });
}

int run_list(Invocation& inv) {
  int j = 0;
  if (!jobs(inv, j)) return kExitUsage;
  if (!operands(inv, 1, "CSD_DIR")) return kExitUsage;
  const std::string& dir = inv.operands[0];
  const bool json = inv.given("json");
  return guarded(inv, json, dir, [&] {
    const csd::Csd csd = csd::Csd::open(dir);
    CsdProgress progress(label(inv), !json && progress_wanted(inv.quiet, true));
    csd::ListOptions options;
    options.jobs = j;
    options.progress = [&](const csd::Progress& p) { progress.show(p); };
    const bool can_list = csd.error().empty() && csd.list_opened();
    if (!json && can_list) {
      print_list_head(csd);
      options.on_entry = [&](const csd::EntryReport& e) {
        progress.wipe();
        print_list_entry(e);
      };
    }
    const csd::ListReport report = csd.list(options);
    progress.wipe();
    if (json) {
      print_json(report.error.empty() ? list_json(dir, report) : failure_json(dir, report.error));
    } else if (!report.error.empty()) {
      inv.messages.note(report.error);
    } else {
      print_left_in_place(report.left_in_place);
    }
    return report.ok() ? kExitSuccess : kExitFailure;
  });
}

int run_test(Invocation& inv) {
  return look_as_installer(
      inv, 1, "CSD_DIR",
      [&](const csd::Csd& csd, csd::TestOptions& options, CsdProgress& progress, bool json) {
        if (!json)
          options.on_problem = [&](const csd::Problem& p) {
            progress.wipe();
            print_test_problem(p);
          };
        const csd::TestReport report = csd.test(options);
        progress.wipe();
        if (json)
          print_json(test_json(inv.operands[0], report));
        else
          print_test_end(report);
        return Looked{report.entries, report.packed_bytes, report.expanded_bytes, report.ok()};
      });
}

int run_extract(Invocation& inv) {
  int j = 0;
  if (!jobs(inv, j)) return kExitUsage;
  if (!operands(inv, 2, "CSD_DIR and OUT_DIR")) return kExitUsage;
  return guarded(inv, false, inv.operands[0], [&] {
    const csd::Csd csd = csd::Csd::open(inv.operands[0]);
    CsdProgress progress(label(inv), progress_wanted(inv.quiet, true));
    csd::ExtractOptions options;
    options.jobs = j;
    options.progress = [&](const csd::Progress& p) { progress.show(p); };
    options.on_problem = [&](const csd::Problem& p) {
      progress.wipe();
      print_extract_problem(p);
    };
    const csd::ExtractReport report = csd.extract(inv.operands[1], options);
    progress.wipe();
    if (!report.error.empty()) {
      inv.messages.note(report.error);
      return kExitFailure;
    }
    if (!inv.quiet) print_extract_end(report);
    return report.ok() ? kExitSuccess : kExitFailure;
  });
}

int run_check(Invocation& inv) {
  return look_as_installer(
      inv, 2, "CSD_DIR and IMAGE_DIR",
      [&](const csd::Csd& csd, const csd::CheckOptions& options, CsdProgress& progress, bool json) {
        const std::string& dir = inv.operands[0];
        const std::string& image = inv.operands[1];
        const csd::CheckReport report = csd.check(image, options);
        progress.wipe();
        if (json && !report.image_opened && !report.before.empty())
          print_json(
              failure_json(dir, report.before.front().file + ": " + report.before.front().what));
        else if (json)
          print_json(check_json(dir, image, report));
        else
          print_check(report);
        return Looked{report.entries.size(), report.packed_bytes, report.expanded_bytes,
                      report.ok()};
      });
}

int run_build(Invocation& inv) {
  int j = 0;
  if (!jobs(inv, j)) return kExitUsage;
  if (!operands(inv, 2, "NEW_DIR and CSD_DIR")) return kExitUsage;
  return guarded(inv, false, inv.operands[1], [&] {
    CsdProgress progress(label(inv), progress_wanted(inv.quiet, true));
    csd::BuildOptions options;
    options.jobs = j;
    options.new_dir = inv.operands[0];
    options.base_dir = inv.value("base").value_or("");
    options.csd_dir = inv.operands[1];
    options.progress = [&](const csd::Progress& p) { progress.show(p); };
    options.on_problem = [&](const csd::Problem& p) {
      progress.wipe();
      inv.messages.note(p.kind == csd::ProblemKind::write_failed ? p.what : p.file + ": " + p.what);
    };
    if (!inv.quiet) {
      options.on_note = [&](const std::string& note) {
        progress.wipe();
        std::printf("note: %s\n", note.c_str());
      };
      options.on_file = [&](const csd::BuiltFile& f) {
        progress.wipe();
        print_built_file(f);
      };
    }
    const csd::BuildReport report = csd::build(options);
    progress.wipe();
    if (!report.error.empty()) {
      inv.messages.note(report.error);
      return kExitFailure;
    }
    if (!inv.quiet) print_build_end(report);
    return kExitSuccess;
  });
}

// A level file is read from standard input up to this size (the installer
// accepts far smaller ones; one byte more tells a longer input).
constexpr std::size_t kLevelInputLimit = 1 << 20;

// FILE is read by the library, or from standard input ("-"); OUT is written
// here, so that "-" is standard output there too. The lines that describe
// the files go to standard output unless the file itself does.
int run_level(Invocation& inv) {
  const std::vector<std::string>& o = inv.operands;
  const Messages& m = inv.messages;
  auto shown = [](const std::string& file, const csd::LevelFile& l) {
    print_level_file(input_name(file), l);
    return l.accepted && l.has_number ? kExitSuccess : kExitFailure;
  };
  std::string bytes;
  if (inv.given("new")) {
    if (o.size() != 2) return m.usage_error("--new needs LEVEL and OUT");
    const std::string why =
        csd::make_level_content(o[0], inv.value("description").value_or(""), bytes);
    if (!why.empty()) {
      m.note(why);
      return kExitFailure;
    }
    if (!write_whole(m, o[1], bytes)) return kExitFailure;
    return o[1] == "-" ? kExitSuccess : shown(o[1], csd::read_level_file(o[1]));
  }
  if (inv.given("description")) return m.usage_error("--description goes with --new");
  if (o.size() != 1 && o.size() != 3) return m.usage_error("needs FILE, or FILE LEVEL OUT");
  csd::LevelFile file;
  if (o[0] == "-") {
    if (!read_standard_input(m, bytes, kLevelInputLimit)) return kExitFailure;
    file = csd::read_level_content(bytes);
  } else {
    file = csd::read_level_file(o[0], &bytes);
  }
  if (o.size() == 1) return shown(o[0], file);
  const bool to_stdout = o[2] == "-";
  if (!to_stdout) print_level_file(input_name(o[0]), file);
  if (!file.accepted) {
    m.note(input_name(o[0]) + ": not a level file to copy");
    return kExitFailure;
  }
  if (const std::string why = csd::set_level_text(bytes, o[1]); !why.empty()) {
    m.note(why);
    return kExitFailure;
  }
  if (!write_whole(m, o[2], bytes)) return kExitFailure;
  if (!to_stdout) std::printf("written       %s at level %s\n", o[2].c_str(), o[1].c_str());
  return kExitSuccess;
}

}  // namespace

const Command& list_command() {
  static const Command command = {
      "list",
      "CSD_DIR",
      "show a CSD's level and, per entry, what csdinstall does with it",
      "Shows the level text and identity of the CSD's level file, whether it carries\n"
      "a manifest (service.sha), then one row per list entry: copy or expand, packed\n"
      "size, expanded size, time stamp, and whether the file matches the manifest.\n"
      "Every packed entry is expanded to find its size. Files of the tree the CSD was\n"
      "made against that the new tree no longer has are named: a CSD cannot delete.\n",
      {kJobsOption, kJsonOption},
      run_list,
  };
  return command;
}

const Command& test_command() {
  static const Command command = {
      "test",
      "CSD_DIR",
      "check everything csdinstall will meet in a CSD",
      "Checks that the level file is accepted, that every list line is a name the\n"
      "installer takes whole (no empty line, at most 78 characters, nothing outside the\n"
      "product), that every file is there and regular, that every packed file expands\n"
      "to its end in the installer's arena, and that every file matches the manifest\n"
      "when there is one, and that the package step can run: FULL.PKG in the CSD,\n"
      "QUILBEX (and MORVEX when ZANTOR is set) in an absolute folder of PATH. One\n"
      "line per problem; status 0 only when there is none.\n",
      {kJobsOption, kJsonOption},
      run_test,
  };
  return command;
}

const Command& extract_command() {
  static const Command command = {
      "extract",
      "CSD_DIR OUT_DIR",
      "write every file a CSD installs under OUT_DIR",
      "Copies or expands every entry as csdinstall would, into OUT_DIR with '/' paths\n"
      "and the stamps the installer gives. Entries are checked for escape as the\n"
      "installer checks them; a file that does not match the manifest is not written.\n"
      "OUT_DIR may not be the CSD's folder or lie inside it.\n",
      {kJobsOption},
      run_extract,
  };
  return command;
}

const Command& check_command() {
  static const Command command = {
      "check",
      "CSD_DIR IMAGE_DIR",
      "say what csdinstall would do to an image, changing nothing",
      "The dry run: the marker file, the level comparison with the installer's own\n"
      "message, then per entry a new or replaced file and every reason csdinstall\n"
      "would fail there (a damaged source, a destination folder missing or not\n"
      "writable, a name outside the image, too little free space). Names are matched\n"
      "in the image as the installer matches them, without regard to case when the\n"
      "exact path is not there. Last the package step: FULL.PKG in the CSD,\n"
      "KELDO.PKG in the image, QUILBEX (and MORVEX when ZANTOR is set) in an absolute\n"
      "folder of PATH. Status 0 only when csdinstall would apply every entry and\n"
      "update the package file.\n",
      {kJobsOption, kJsonOption},
      run_check,
  };
  return command;
}

const Command& build_command() {
  static const Command command = {
      "build",
      "NEW_DIR CSD_DIR",
      "make a CSD from a tree laid out like the image",
      "NEW_DIR holds the product at the new level, its level file\n"
      "QORCPP/TRIVANOS/TRIVANOS.CT4 among them. Entries the installer copies (paths\n"
      "holding TRIVANOS or PROJECTS) are stored as they are, every other file is\n"
      "packed at level 9; each keeps its source's times. service.lst gets CR LF line\n"
      "ends and backslashes, the level file last; service.sha a SHA-256 of every file.\n"
      "Names the installer cannot take whole are refused. The same trees always make\n"
      "the same CSD, whatever the number of workers.\n",
      {kJobsOption,
       {"base", 0, "base", "OLD_DIR", "only files that are new or differ from OLD_DIR"}},
      run_build,
  };
  return command;
}

const Command& level_command() {
  static const Command command = {
      "level",
      "FILE [LEVEL OUT]\n--new LEVEL OUT",
      "show a level file, or write one at another level",
      "Shows a level file (TRIVANOS.CT4) as the installer reads it. With LEVEL and\n"
      "OUT, writes a copy of it at that level text, every other byte as it was: how a\n"
      "CSD's new level file is made from the product's own. --new writes one from\n"
      "nothing, with the library's default identity.\n",
      {{"new", 0, "new", nullptr, "write a level file with the default identity"},
       {"description", 0, "description", "TEXT", "its description (with --new)"}},
      run_level,
  };
  return command;
}

}  // namespace csdkit::tools
