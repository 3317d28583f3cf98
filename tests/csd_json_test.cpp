// The --json output of list, test and check, parsed back: names holding
// '"', control bytes, UTF-8 and bytes that are not UTF-8 come back as the
// one rule says (the name itself when valid UTF-8; else \xNN for the bad
// bytes and the exact bytes in hexadecimal under KEY_bytes), and a run that
// cannot look at the CSD still prints one object with the error.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kit/installer_support.h"

namespace csdkit::installer_test {
namespace {

using nlohmann::json;

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The name a JSON object gives under `key`, as bytes.
std::string name_of(const json& object, const std::string& key) {
  if (object.contains(key + "_bytes")) return from_hex(object[key + "_bytes"].get<std::string>());
  return object[key].get<std::string>();
}

struct Name {
  const char* what;
  std::string bytes;
  std::string text;  // what the JSON string holds
  bool has_bytes;    // KEY_bytes present
};

const std::vector<Name>& names() {
  static const std::vector<Name> all = {
      {"a quote", "BIN\\Q\"UOTE.TXT", "BIN\\Q\"UOTE.TXT", false},
      {"control bytes", std::string("BIN\\C\x01T\x1b[1m.TXT"),
       std::string("BIN\\C\x01T\x1b[1m.TXT"), false},
      {"UTF-8", "BIN\\CAF\xC3\x89.TXT", "BIN\\CAF\xC3\x89.TXT", false},
      {"a byte that is not UTF-8", "BIN\\CAF\xC9.TXT", "BIN\\CAF\\xC9.TXT", true},
      {"an overlong form", "BIN\\O\xC0\xAF.TXT", "BIN\\O\\xC0\\xAF.TXT", true},
  };
  return all;
}

// A CSD whose list names every name above, each a small packed file.
void odd_names(Scenario& s) {
  std::string list;
  for (const Name& n : names()) {
    s.compressed(n.bytes, packed(std::string("content of ") + n.what), "old");
    list += n.bytes + "\r\n";
  }
  s.list(list);
}

RunResult csdkit(const Scenario& s, const std::vector<std::string>& args) {
  return run(CSDKIT_BIN, args, s.root(), s.environment(), "");
}

TEST(CsdJson, NamesComeBackByTheOneRule) {
  Scenario s;
  odd_names(s);
  const RunResult l = csdkit(s, {"list", "--json", "csd"});
  const json listed = json::parse(l.out);  // throws, failing the test, when not JSON
  const RunResult k = csdkit(s, {"check", "--json", "csd", s.typed()});
  const json checked = json::parse(k.out);
  ASSERT_EQ(listed["entries"].size(), names().size()) << l.out;
  ASSERT_EQ(checked["entries"].size(), names().size()) << k.out;
  for (std::size_t i = 0; i < names().size(); ++i) {
    const Name& n = names()[i];
    SCOPED_TRACE(n.what);
    for (const json* entry : {&listed["entries"][i], &checked["entries"][i]}) {
      EXPECT_EQ((*entry)["entry"].get<std::string>(), n.text);
      EXPECT_EQ(entry->contains("entry_bytes"), n.has_bytes);
      EXPECT_EQ(name_of(*entry, "entry"), n.bytes);
    }
    EXPECT_EQ(listed["entries"][i]["kind"], "expand");
    EXPECT_EQ(listed["entries"][i]["manifest"], "none");
  }
}

// Problems name the file by the same rule, and status words are lower case.
TEST(CsdJson, ProblemsAndStatusWords) {
  Scenario s;
  odd_names(s);
  s.list(names()[0].bytes + "\r\n" + names()[2].bytes + "\r\n" + names()[3].bytes + "\r\n");
  fs::remove(s.in_csd(names()[3].bytes));  // the one that is not UTF-8
  put(s.in_csd(names()[2].bytes), "not a packed stream");
  const RunResult t = csdkit(s, {"test", "--json", "csd"});
  EXPECT_EQ(t.status, 1);
  const json tested = json::parse(t.out);
  EXPECT_EQ(tested["ok"], false);
  std::map<std::string, std::string> kinds;  // by file name
  for (const json& p : tested["problems"]) kinds[name_of(p, "file")] = p["kind"];
  EXPECT_EQ(kinds[names()[3].bytes], "source_missing") << t.out;
  EXPECT_EQ(kinds[names()[2].bytes], "does_not_expand") << t.out;

  const RunResult k = csdkit(s, {"check", "--json", "csd", s.typed()});
  EXPECT_EQ(k.status, 1);
  const json checked = json::parse(k.out);
  EXPECT_EQ(checked["outcome"], "stops");
  EXPECT_EQ(name_of(checked, "stops_at"), names()[2].bytes);
  EXPECT_EQ(checked["levels"]["verdict"], "newer");
  EXPECT_EQ(checked["marker"]["found"], true);
}

// A run that cannot look at the CSD (or the image) still prints one object.
TEST(CsdJson, AFailurePrintsAnObjectWithTheError) {
  const Scenario s;
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{"list", "--json", "missing"}, "missing/: cannot be opened: No such file or directory"},
      {{"test", "--json", "missing"}, "missing/: cannot be opened: No such file or directory"},
      {{"check", "--json", "missing", "image"},
       "missing/: cannot be opened: No such file or directory"},
      {{"check", "--json", "csd", "/nonexistent/"},
       "/nonexistent/: cannot be opened: No such file or directory"},
      {{"list", "--json", "csd"}, "csd/service.lst: cannot be opened"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[0] + " " + k.args.back());
    const RunResult r = csdkit(s, k.args);
    EXPECT_EQ(r.status, 1);
    const json failed = json::parse(r.out);
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["error"], k.error) << r.out;
  }
}

}  // namespace
}  // namespace csdkit::installer_test
