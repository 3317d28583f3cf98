// Fuzz target: the CSD list reader and the planning of its entries, on a
// list held in memory.
//
// Input: one steering byte that picks the CSD and image directories (short
// ones, empty ones, ones that hold a blank, and ones so long that most paths
// pass the limit), then the list's bytes.
//
// The lines read must be what a plain model of the text mode gives: drop a
// final 0x1A, drop each CR directly before an LF, read a CR alone as an LF, cut after each LF and
// after every 79 characters, strip the LF. The plan must accept the list
// exactly when a second, independently written check accepts every line,
// and an accepted plan must hold every line with the paths and command built
// from it. Each line's verdict as a name a CSD should carry
// (entry_name_problem) must match a model of that rule too. Whether an entry
// passes a link beneath the image is a question for the file system, not
// for this target. Refusals print their reason on standard output (run
// libFuzzer with -close_fd_mask=1 to keep it quiet).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "installer/install_paths.h"
#include "installer/service_list.h"

namespace {

using csdkit::installer::ListEntry;

struct Directories {
  std::string csd;
  std::string target;
};

const Directories& directories(std::uint8_t choice) {
  static const Directories table[] = {
      {"D:\\CSD", "/srv/keldo/"},
      {"", ""},
      {"D:\\MY CSD", "/srv/keldo/"},
      {"D:\\CSD", "/srv/my image/"},
      {std::string(700, 'c'), "/srv/keldo/"},
      {"D:\\CSD", std::string(760, 't')},
      {std::string(390, 'c'), std::string(390, 't')},
      {".", "x"},
  };
  return table[choice % (sizeof table / sizeof table[0])];
}

std::vector<std::string> model_lines(std::string_view text) {
  if (!text.empty() && text.back() == '\x1A') text.remove_suffix(1);
  std::string plain;
  // CR LF and a CR alone both end a line.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      plain += text[i];
    } else if (!(i + 1 < text.size() && text[i + 1] == '\n')) {
      plain += '\n';
    }
  }
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < plain.size()) {
    std::size_t end = at;
    while (end < plain.size() && end - at < 79 && plain[end] != '\n') ++end;
    if (end < plain.size() && end - at < 79 && plain[end] == '\n') {
      lines.push_back(plain.substr(at, end - at));
      at = end + 1;
    } else {
      lines.push_back(plain.substr(at, end - at));
      at = end;
    }
  }
  return lines;
}

bool model_stays_inside(const std::string& line) {
  if (line.empty()) return true;
  if (line[0] == '\\' || line[0] == '/') return false;
  if (line.size() > 1 && std::isalpha(static_cast<unsigned char>(line[0])) && line[1] == ':')
    return false;
  std::string component;
  for (char c : line + "\\") {
    if (c == '\\' || c == '/') {
      if (component == "..") return false;
      component.clear();
    } else {
      component += c;
    }
  }
  return true;
}

// A name a CSD should carry: 1..78 printable characters without a blank,
// staying inside, every component a real name.
bool model_good_name(const std::string& line) {
  if (line.empty() || line.size() > 78 || !model_stays_inside(line)) return false;
  std::string component;
  for (char c : line + "\\") {
    if (c == ' ' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    if (c == '\\' || c == '/') {
      if (component.empty() || component == "." || component == "..") return false;
      component.clear();
    } else {
      component += c;
    }
  }
  return true;
}

bool model_accepts(const std::string& line, const Directories& dirs) {
  if (!model_stays_inside(line)) return false;
  const std::string source = dirs.csd + "\\" + line;
  const std::string destination = dirs.target + line;
  if (source.size() > 799 || destination.size() > 799) return false;
  const bool copied = line.find("TRIVANOS") != line.npos || line.find("PROJECTS") != line.npos;
  if (!copied) return true;
  if (source.find(' ') != source.npos || destination.find(' ') != destination.npos) return false;
  return 5 + source.size() + 1 + destination.size() <= 799;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace csdkit::installer;
  csdkit::fuzz::Steer steer(data, size);
  const Directories& dirs = directories(steer.byte());
  const std::string_view text(reinterpret_cast<const char*>(steer.data()), steer.size());

  std::vector<std::string> lines;
  read_service_list_text(text, lines);
  FUZZ_CHECK(lines == model_lines(text));

  for (const std::string& line : lines)
    FUZZ_CHECK(entry_name_problem(line).empty() == model_good_name(line));

  bool expected = true;
  for (const std::string& line : lines) expected = expected && model_accepts(line, dirs);
  std::vector<ListEntry> entries;
  const bool accepted = plan_entries(lines, dirs.csd, dirs.target, entries);
  FUZZ_CHECK(accepted == expected);
  if (!accepted) return 0;
  FUZZ_CHECK(entries.size() == lines.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ListEntry& e = entries[i];
    FUZZ_CHECK(e.line == lines[i]);
    FUZZ_CHECK(e.source == dirs.csd + "\\" + lines[i]);
    FUZZ_CHECK(e.destination == dirs.target + lines[i]);
    FUZZ_CHECK(e.copied == is_copied_entry(lines[i]));
    FUZZ_CHECK(e.command == (e.copied ? "copy " + e.source + " " + e.destination : ""));
    std::string origin = lines[i];
    for (char& c : origin)
      if (c == '\\') c = '/';
    FUZZ_CHECK(e.origin == origin);
    FUZZ_CHECK(e.target.size() >= origin.size() &&
               e.target.compare(e.target.size() - origin.size(), origin.size(), origin) == 0);
  }
  return 0;
}
