// The csdkit commands on a whole CSD: build, test, list, extract, check and
// level. Each reads its command line here and hands the parsed options to
// its function in src/csd (csd/commands.h), where the work is done.
//
//   csdkit build [-j N] [--base OLD_DIR] NEW_DIR CSD_DIR
//   csdkit test [-j N] CSD_DIR
//   csdkit list [-j N] [--json] CSD_DIR
//   csdkit extract [-j N] CSD_DIR OUT_DIR
//   csdkit check [-j N] CSD_DIR IMAGE_DIR
//   csdkit level FILE [LEVEL OUT]
//   csdkit level --new LEVEL OUT [--description TEXT]
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "csd/commands.h"
#include "tools/commands.h"

namespace csdkit::tools {

namespace {

struct CsdArgs {
  int jobs = 0;
  bool json = false;
  bool create = false;
  std::optional<std::string> base;
  std::optional<std::string> description;
  std::vector<std::string> operands;
};

// Reads the options `allowed` names ("j", "base", "json", "new",
// "description") and the operands. False after a usage error.
bool parse(const std::string& command, const std::vector<std::string>& args,
           const std::vector<std::string>& allowed, CsdArgs& out) {
  auto allows = [&](const char* name) {
    for (const std::string& a : allowed)
      if (a == name) return true;
    return false;
  };
  auto bad = [&](const std::string& what) {
    usage_error((command + ": " + what).c_str());
    return false;
  };
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_done || a.size() < 2 || a[0] != '-') {
      out.operands.push_back(a);
      continue;
    }
    auto value = [&](const std::string& name, std::size_t skip) -> std::optional<std::string> {
      if (a.size() > skip) return a.substr(a[skip] == '=' ? skip + 1 : skip);
      if (i + 1 < args.size()) return args[++i];
      bad(name + " needs a value");
      return std::nullopt;
    };
    if (a == "--") {
      options_done = true;
    } else if (allows("j") && (a.rfind("-j", 0) == 0 || a.rfind("--jobs", 0) == 0)) {
      auto v = value("-j", a[1] == 'j' ? 2 : 6);
      if (!v) return false;
      char* end = nullptr;
      long n = std::strtol(v->c_str(), &end, 10);
      if (v->empty() || *end != '\0' || n < 1 || n > 256)
        return bad("-j needs a number of workers from 1 to 256");
      out.jobs = static_cast<int>(n);
    } else if (allows("base") && a.rfind("--base", 0) == 0) {
      if (!(out.base = value("--base", 6))) return false;
    } else if (allows("description") && a.rfind("--description", 0) == 0) {
      if (!(out.description = value("--description", 13))) return false;
    } else if (allows("json") && a == "--json") {
      out.json = true;
    } else if (allows("new") && a == "--new") {
      out.create = true;
    } else {
      return bad("unknown option '" + a + "'");
    }
  }
  return true;
}

}  // namespace

int run_build(const std::vector<std::string>& args) {
  CsdArgs a;
  if (!parse("build", args, {"j", "base"}, a)) return 2;
  if (a.operands.size() != 2) return usage_error("build: needs NEW_DIR and CSD_DIR");
  return csd::build_csd({a.operands[0], a.base, a.operands[1], a.jobs});
}

int run_test(const std::vector<std::string>& args) {
  CsdArgs a;
  if (!parse("test", args, {"j"}, a)) return 2;
  if (a.operands.size() != 1) return usage_error("test: needs CSD_DIR");
  return csd::test_csd(a.operands[0], a.jobs);
}

int run_list(const std::vector<std::string>& args) {
  CsdArgs a;
  if (!parse("list", args, {"j", "json"}, a)) return 2;
  if (a.operands.size() != 1) return usage_error("list: needs CSD_DIR");
  return csd::list_csd(a.operands[0], a.json, a.jobs);
}

int run_extract(const std::vector<std::string>& args) {
  CsdArgs a;
  if (!parse("extract", args, {"j"}, a)) return 2;
  if (a.operands.size() != 2) return usage_error("extract: needs CSD_DIR and OUT_DIR");
  return csd::extract_csd(a.operands[0], a.operands[1], a.jobs);
}

int run_check(const std::vector<std::string>& args) {
  CsdArgs a;
  if (!parse("check", args, {"j"}, a)) return 2;
  if (a.operands.size() != 2) return usage_error("check: needs CSD_DIR and IMAGE_DIR");
  return csd::check_csd(a.operands[0], a.operands[1], a.jobs);
}

int run_level(const std::vector<std::string>& args) {
  CsdArgs a;
  if (!parse("level", args, {"new", "description"}, a)) return 2;
  if (a.create) {
    if (a.operands.size() != 2) return usage_error("level: --new needs LEVEL and OUT");
    return csd::new_level_file(a.operands[0], a.operands[1], a.description.value_or(""));
  }
  if (a.description) return usage_error("level: --description goes with --new");
  if (a.operands.size() == 1) return csd::level_file_command(a.operands[0], {}, {});
  if (a.operands.size() == 3)
    return csd::level_file_command(a.operands[0], a.operands[1], a.operands[2]);
  return usage_error("level: needs FILE, or FILE LEVEL OUT");
}

}  // namespace csdkit::tools
