// The csdkit commands on a whole CSD: list, test, extract, check, build and
// level. Each describes itself for the command table and hands its parsed
// options to its function in src/csd (csd/commands.h), where the work is
// done; the work shares the installer's own readers and rules.
#include <cstdlib>
#include <optional>
#include <string>

#include "csd/commands.h"
#include "tools/commands.h"

namespace csdkit::tools {

namespace {

const Option kJobsOption = {
    "jobs", 'j', "jobs", "N",
    "N workers, each with its own decoder or\nencoder (default: one per "
    "core)"};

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

int run_list(Invocation& inv) {
  int j = 0;
  if (!jobs(inv, j)) return kExitUsage;
  if (inv.operands.size() != 1) return inv.messages.usage_error("needs CSD_DIR");
  return csd::list_csd(inv.operands[0], inv.given("json"), j, !inv.quiet);
}

int run_test(Invocation& inv) {
  int j = 0;
  if (!jobs(inv, j)) return kExitUsage;
  if (inv.operands.size() != 1) return inv.messages.usage_error("needs CSD_DIR");
  return csd::test_csd(inv.operands[0], j, !inv.quiet);
}

int run_extract(Invocation& inv) {
  int j = 0;
  if (!jobs(inv, j)) return kExitUsage;
  if (inv.operands.size() != 2) return inv.messages.usage_error("needs CSD_DIR and OUT_DIR");
  return csd::extract_csd(inv.operands[0], inv.operands[1], j, !inv.quiet);
}

int run_check(Invocation& inv) {
  int j = 0;
  if (!jobs(inv, j)) return kExitUsage;
  if (inv.operands.size() != 2) return inv.messages.usage_error("needs CSD_DIR and IMAGE_DIR");
  return csd::check_csd(inv.operands[0], inv.operands[1], j, !inv.quiet);
}

int run_build(Invocation& inv) {
  int j = 0;
  if (!jobs(inv, j)) return kExitUsage;
  if (inv.operands.size() != 2) return inv.messages.usage_error("needs NEW_DIR and CSD_DIR");
  return csd::build_csd({inv.operands[0], inv.value("base"), inv.operands[1], j, !inv.quiet});
}

int run_level(Invocation& inv) {
  const std::vector<std::string>& o = inv.operands;
  if (inv.given("new")) {
    if (o.size() != 2) return inv.messages.usage_error("--new needs LEVEL and OUT");
    return csd::new_level_file(o[0], o[1], inv.value("description").value_or(""));
  }
  if (inv.given("description")) return inv.messages.usage_error("--description goes with --new");
  if (o.size() == 1) return csd::level_file_command(o[0], std::nullopt, std::nullopt);
  if (o.size() == 3) return csd::level_file_command(o[0], o[1], o[2]);
  return inv.messages.usage_error("needs FILE, or FILE LEVEL OUT");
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
      {kJobsOption, {"json", 0, "json", nullptr, "the same as one JSON object, for scripts"}},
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
      "when there is one. One line per problem; status 0 only when there is none.\n",
      {kJobsOption},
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
      "installer checks them; a file that does not match the manifest is not written.\n",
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
      "exact path is not there. Status 0 only when csdinstall would run through the\n"
      "whole list.\n",
      {kJobsOption},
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
