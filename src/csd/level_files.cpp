// Level files read and written for csdkit level: a level file as the
// installer reads it, and a copy of it at another level text, which is how
// a new level file for a CSD is made: every other byte, the product's
// identity included, stays as the product's own file has it. A level file
// from nothing, with the library's default identity, serves demonstrations
// and tests.
#include <cstdio>
#include <cstring>
#include <exception>

#include "csd/csd_files.h"
#include "installer/level_file.h"
#include "installer/level_file_writer.h"

namespace csdkit::csd {

LevelWrite copy_level_file(const std::string& from, const std::string& level,
                           const std::string& out) {
  LevelWrite result;
  std::string bytes;
  const LevelFile info = read_level(from, &bytes);
  if (!info.accepted) {
    result.error = from + ": not a level file to copy";
    return result;
  }
  result.error = set_level_text(bytes, level);
  if (!result.ok()) return result;
  if (!write_whole_file(out, bytes)) {
    result.error = out + ": cannot be written";
    return result;
  }
  result.written = read_level(out);
  return result;
}

LevelWrite new_level_file(const std::string& level, const std::string& description,
                          const std::string& out) {
  LevelWrite result;
  std::string bytes;
  result.error = make_level_content(level, description, bytes);
  if (!result.ok()) return result;
  if (!write_whole_file(native(out), bytes)) {
    result.error = out + ": cannot be written";
    return result;
  }
  result.written = read_level(out);
  return result;
}

std::string set_level_text(std::string& content, const std::string& level) {
  const LevelFile info = read_level_content(content);
  if (!info.accepted) return "not a level file to copy: it " + info.problem;
  if (level.size() > installer::level_layout::LEVEL_FIELD)
    return "a level text has at most " + std::to_string(installer::level_layout::LEVEL_FIELD) +
           " characters";
  int number = 0;
  if (!installer::parse_level_number(level.c_str(), number))
    return "\"" + level + "\" has no level number after its first three characters";
  if (level.compare(0, 3, info.level, 0, 3) != 0)
    return "\"" + level + "\" does not start as \"" + info.level.substr(0, 3) +
           "\" does: the installer would not compare the two";
  char* field = content.data() + info.record_offset + installer::level_layout::LEVEL;
  std::memset(field, 0, installer::level_layout::LEVEL_FIELD);
  std::memcpy(field, level.data(), level.size());
  return "";
}

std::string make_level_content(const std::string& level, const std::string& description,
                               std::string& content) {
  installer::LevelFileFields fields;
  fields.level = level;
  fields.description = description;
  try {
    const std::vector<std::uint8_t> bytes = installer::build_level_file(fields);
    content.assign(bytes.begin(), bytes.end());
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace csdkit::csd
