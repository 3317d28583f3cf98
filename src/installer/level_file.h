// Level files ("TRIVANOS.CT4") and the comparison of two of them.
//
// A level file is a small binary file; the installer reads only a few fields
// of its level record (see level_layout below). Two files are comparable when
// their identity fields agree and their level texts share the first three
// characters; the number after those three characters orders them. Anything
// unreadable, unaccepted or not comparable is LEVEL_UNKNOWN: a CSD is never
// applied on a guess.
//
// The level number is read as "%*c%*c%*c%d" would read it: three characters
// of any kind skipped, then optional white space, an optional sign and
// decimal digits. Here it is parsed by hand so that a number too large for an
// int is unreadable rather than undefined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace csdkit::installer {

inline constexpr int LEVEL_FILE_MIN = 166;
inline constexpr int LEVEL_FILE_MAX = 1061;
inline constexpr const char* LEVEL_FILE_NAME = "TRIVANOS.CT4";

// Where the fields lie: the record offset is at a fixed place in the file,
// the rest is relative to the record.
namespace level_layout {
inline constexpr std::size_t RECORD_OFFSET_FIELD = 33;  // unsigned 32-bit little-endian
inline constexpr std::size_t RECORD_USED = 112;         // bytes of the record the installer needs
inline constexpr std::size_t IDENTITY16 = 0;            // 16-bit field
inline constexpr std::size_t IDENTITY_BYTES = 2;        // three single bytes, 2..4
inline constexpr std::size_t LEVEL = 7;                 // 8 bytes; the level text is the first 6
inline constexpr std::size_t LEVEL_FIELD = 8;
inline constexpr std::size_t LEVEL_TEXT_MAX = 6;
inline constexpr std::size_t DESCRIPTION = 23;  // 80 bytes, NUL-terminated; not used here
inline constexpr std::size_t DESCRIPTION_FIELD = 80;
inline constexpr std::size_t IDENTITY_TAIL = 103;  // 9 raw bytes
inline constexpr std::size_t IDENTITY_TAIL_FIELD = 9;
}  // namespace level_layout

enum LevelCompare : int {
  LEVEL_UNKNOWN = -1,
  LEVEL_OLDER = 1,
  LEVEL_SAME = 2,
  LEVEL_NEWER = 3,
};

// Reads the file at `path` into `buffer` (LEVEL_FILE_MAX bytes). On entry
// `length` is the buffer's size; on success it becomes the count read and
// the result is 0. -1 when the file does not open (reported on standard
// error as "error occurred: <reason>"), a read or the close fails, or the
// file is longer than the buffer; `length` is then unchanged.
int read_level_file(const char* path, std::uint8_t* buffer, int& length);

// The number in a level text after its first three characters; false when
// there is none or it does not fit an int.
bool parse_level_number(const char* level_text, int& number);

// What a level file holds, as the installer would read it.
struct LevelInfo {
  bool accepted = false;  // read, of an accepted size, its record inside it
  std::string problem;    // why not, when it is not
  int size = 0;
  std::uint32_t record_offset = 0;
  std::string level;        // the level text (up to 6 characters)
  std::string level_field;  // all 8 bytes of the level field
  std::uint16_t identity16 = 0;
  std::uint8_t identity_bytes[3] = {};
  std::uint8_t identity_tail[9] = {};
  std::string description;
  bool has_number = false;  // the level text has a level number
  int number = 0;
};

// Reads the level file at `path` as compare_levels does. The file's bytes
// go to `bytes` when it is given and the file was read.
LevelInfo inspect_level_file(const char* path, std::string* bytes = nullptr);
// The same for a level file's content already read (prints nothing).
LevelInfo inspect_level_content(std::span<const std::uint8_t> content);

// Whether two accepted level files belong to the same product and level
// series: their identity fields and the first three level characters agree.
bool same_product(const LevelInfo& a, const LevelInfo& b);

// Compares the CSD's level file with the installed one (the CSD's is read
// completely first; the installed one is not opened when it fails). The
// level texts are delivered, empty until their file was read and accepted.
LevelCompare compare_levels(const char* csd_level_path, const char* installed_level_path,
                            std::string& new_level, std::string& installed_level);

// The same comparison on the two files' contents already in memory: a
// content longer than LEVEL_FILE_MAX is unknown, as its file would be.
LevelCompare compare_level_contents(std::span<const std::uint8_t> csd,
                                    std::span<const std::uint8_t> installed, std::string& new_level,
                                    std::string& installed_level);

}  // namespace csdkit::installer
