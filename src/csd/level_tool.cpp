// csdkit level: shows a level file as the installer reads it, and makes a
// copy of it at another level text, which is how a new level file for a CSD
// is made: every other byte, the product's identity included, stays as the
// product's own file has it. `--new` writes a level file from nothing, with
// the library's default identity, for demonstrations and tests.
#include <cstdio>
#include <cstring>
#include <exception>

#include "csd/commands.h"
#include "csd/csd.h"
#include "installer/level_file.h"
#include "installer/level_file_writer.h"

namespace csdkit::csd {

namespace {

int fail(const std::string& text) {
  std::fprintf(stderr, "csdkit: level: %s\n", text.c_str());
  return kProblem;
}

void show(const std::string& file, const installer::LevelInfo& l) {
  std::printf("file          %s\n", file.c_str());
  std::printf("size          %d bytes\n", l.size);
  if (!l.accepted) {
    std::printf("accepted      no: it %s\n", l.problem.c_str());
    return;
  }
  std::printf("record at     %u\n", l.record_offset);
  std::printf("level         %s\n", l.level.c_str());
  if (l.has_number)
    std::printf("level number  %d\n", l.number);
  else
    std::printf("level number  none: the installer cannot compare this file\n");
  std::printf("identity      %04x %02x %02x %02x ", l.identity16, l.identity_bytes[0],
              l.identity_bytes[1], l.identity_bytes[2]);
  for (std::uint8_t b : l.identity_tail) std::printf("%02x", b);
  std::printf("\n");
  std::printf("description   %s\n", l.description.c_str());
  std::printf("accepted      %s\n", l.has_number ? "yes" : "no");
}

}  // namespace

int level_file_command(const std::string& file, const std::optional<std::string>& level,
                       const std::optional<std::string>& out) {
  std::string bytes;
  const installer::LevelInfo info = installer::inspect_level_file(file.c_str(), &bytes);
  show(file, info);
  if (!level) return info.accepted && info.has_number ? kOk : kProblem;
  if (!info.accepted) return fail(file + ": not a level file to copy");
  if (level->size() > installer::level_layout::LEVEL_FIELD)
    return fail("a level text has at most " + std::to_string(installer::level_layout::LEVEL_FIELD) +
                " characters");
  int number = 0;
  if (!installer::parse_level_number(level->c_str(), number))
    return fail("\"" + *level + "\" has no level number after its first three characters");
  if (level->compare(0, 3, info.level, 0, 3) != 0)
    return fail("\"" + *level + "\" does not start as \"" + info.level.substr(0, 3) +
                "\" does: the installer would not compare the two");
  char* field = bytes.data() + info.record_offset + installer::level_layout::LEVEL;
  std::memset(field, 0, installer::level_layout::LEVEL_FIELD);
  std::memcpy(field, level->data(), level->size());
  if (!write_whole_file(*out, bytes)) return fail(*out + ": cannot be written");
  std::printf("written       %s at level %s\n", out->c_str(), level->c_str());
  return kOk;
}

int new_level_file(const std::string& level, const std::string& out,
                   const std::string& description) {
  installer::LevelFileFields fields;
  fields.level = level;
  fields.description = description;
  try {
    if (installer::write_level_file(out.c_str(), fields) != 0)
      return fail(out + ": cannot be written");
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return level_file_command(out, std::nullopt, std::nullopt);
}

}  // namespace csdkit::csd
