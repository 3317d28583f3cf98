// QUILBEX PACKAGE FULL: stand-in for the product's package-file update
// program. The installer runs it as "QUILBEX <dir>KELDO.PKG FULL.PKG" and
// then copies <dir>KELDO.OUT over KELDO.PKG.
//
// The demo's package files hold one "NAME=VALUE" line per component. QUILBEX
// writes KELDO.OUT beside PACKAGE: PACKAGE's lines in order, each replaced by
// FULL's line of the same name, followed by FULL's lines for new names.
// Backslashes in the paths are directory separators.
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

std::string native(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

std::string name_of(const std::string& line) {
  return line.substr(0, line.find('='));
}

bool read_lines(const std::string& path, std::vector<std::string>& lines) {
  std::ifstream in(path);
  if (!in) return false;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: QUILBEX PACKAGE FULL\n");
    return 2;
  }
  const std::string package = native(argv[1]);
  const std::string full = native(argv[2]);
  std::vector<std::string> old_lines;
  std::vector<std::string> full_lines;
  if (!read_lines(package, old_lines)) {
    std::fprintf(stderr, "QUILBEX: cannot read %s\n", package.c_str());
    return 1;
  }
  if (!read_lines(full, full_lines)) {
    std::fprintf(stderr, "QUILBEX: cannot read %s\n", full.c_str());
    return 1;
  }
  std::map<std::string, std::string> updates;
  for (const std::string& line : full_lines) updates[name_of(line)] = line;

  const std::string::size_type slash = package.rfind('/');
  const std::string out_path =
      (slash == std::string::npos ? std::string() : package.substr(0, slash + 1)) + "KELDO.OUT";
  std::ofstream out(out_path, std::ios::trunc);
  int replaced = 0;
  for (const std::string& line : old_lines) {
    auto u = updates.find(name_of(line));
    if (u == updates.end()) {
      out << line << '\n';
    } else {
      out << u->second << '\n';
      updates.erase(u);
      ++replaced;
    }
  }
  for (const std::string& line : full_lines)
    if (updates.count(name_of(line)) != 0) out << line << '\n';
  out.close();
  if (!out) {
    std::fprintf(stderr, "QUILBEX: cannot write %s\n", out_path.c_str());
    return 1;
  }
  std::printf("QUILBEX: %d entries updated, %zu added, written to %s\n", replaced, updates.size(),
              out_path.c_str());
  return 0;
}
