// Reading and checking the CSD list: see service_list.h.
#include "installer/service_list.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>

#include "installer/install_paths.h"
#include "installer/texts.h"
#include "platform/file_layer.h"
#include "platform/text_file.h"

namespace csdkit::installer {

namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

void refuse(const char* format, const std::string& what) {
  std::printf(format, what.c_str());
  std::printf("%s", texts::kTerminated);
}

void read_lines(platform::TextReader& list, std::vector<std::string>& lines) {
  lines.clear();
  std::string line;
  while (list.read_line(line, LIST_LINE_BUFFER)) {
    if (line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
}

}  // namespace

ListRead read_service_list(const char* path, std::vector<std::string>& lines) {
  platform::TextFile list;
  if (!list.open(path)) return ListRead::CANNOT_OPEN;
  read_lines(list, lines);
  bool failed = list.failed();
  if (!list.close()) failed = true;
  return failed ? ListRead::CANNOT_READ : ListRead::OK;
}

void read_service_list_text(std::string_view text, std::vector<std::string>& lines) {
  platform::TextBuffer list(text);
  read_lines(list, lines);
}

bool is_copied_entry(const std::string& line) {
  return line.find("TRIVANOS") != std::string::npos || line.find("PROJECTS") != std::string::npos;
}

bool stays_inside(const std::string& line) {
  if (!line.empty() && is_separator(line[0])) return false;
  if (line.size() >= 2 && std::isalpha(static_cast<unsigned char>(line[0])) && line[1] == ':')
    return false;
  std::string::size_type start = 0;
  while (start <= line.size()) {
    std::string::size_type end = start;
    while (end < line.size() && !is_separator(line[end])) ++end;
    if (line.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

bool plan_entries(const std::vector<std::string>& lines, const std::string& csd_dir,
                  const std::string& target_dir, std::vector<ListEntry>& entries) {
  entries.clear();
  for (const std::string& line : lines) {
    if (!stays_inside(line)) {
      refuse(texts::kOutsideProduct, line);
      return false;
    }
    ListEntry entry;
    entry.line = line;
    entry.copied = is_copied_entry(line);
    entry.source = csd_dir + "\\" + line;
    entry.destination = target_dir + line;
    entry.origin = native_relative(line);
    entry.target = split_target_dir(target_dir).prefix + entry.origin;
    if (!fits(entry.source)) {
      refuse_too_long("source path of the list entry " + line);
      return false;
    }
    if (!fits(entry.destination)) {
      refuse_too_long("destination path of the list entry " + line);
      return false;
    }
    if (entry.copied) {
      for (const std::string* path : {&entry.source, &entry.destination}) {
        if (path->find(' ') != std::string::npos) {
          refuse(texts::kBlankInPath, *path);
          return false;
        }
      }
      entry.command = "copy " + entry.source + " " + entry.destination;
      if (!fits(entry.command)) {
        refuse_too_long("copy command of the list entry " + line);
        return false;
      }
    }
    entries.push_back(std::move(entry));
  }
  return true;
}

bool entries_stay_beneath(const std::vector<ListEntry>& entries, int image_root) {
  for (const ListEntry& entry : entries) {
    platform::Place place;
    int error = platform::place_beneath(image_root, entry.target, place);
    struct stat st {};
    if (error == 0 && platform::stat_at(place, st) == 0 && S_ISLNK(st.st_mode))
      error = platform::FILE_PASSES_LINK;
    // A folder that does not exist yet fails the entry when it is applied.
    if (error == platform::FILE_PASSES_LINK) {
      refuse(texts::kThroughLink, entry.line);
      return false;
    }
    if (error == platform::FILE_OUTSIDE_ROOT) {
      refuse(texts::kOutsideProduct, entry.line);
      return false;
    }
  }
  return true;
}

}  // namespace csdkit::installer
