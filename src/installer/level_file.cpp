// Reading and comparing level files: see level_file.h.
#include "installer/level_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "installer/texts.h"
#include "platform/file_io.h"
#include "platform/file_layer.h"

namespace csdkit::installer {

namespace {

namespace L = level_layout;

// Reads until `count` bytes arrived or the file ended; -1 if a read fails.
long read_fully(int handle, std::uint8_t* buffer, std::size_t count) {
  // Reads are repeated until `count` bytes have arrived, because one read may return fewer. A
  // zero-byte read counts as the end of the file, so a result below `count` means the file was
  // shorter. A failed read discards whatever was read before it.
  const platform::FileOps& ops = platform::file_ops();
  std::size_t done = 0;
  while (done < count) {
    long n = ops.read(handle, buffer + done, count - done);
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

// A file's level record, once the file is accepted.
struct LevelRecord {
  // `bytes` points into the content or buffer that was accepted. The record is valid only as long
  // as that storage lives. In compare_levels both buffers are locals that outlive the records.
  const std::uint8_t* bytes = nullptr;
  std::string level;
};

// Accepts one file's content; false when it is LEVEL_UNKNOWN.
bool accept_record(std::span<const std::uint8_t> content, LevelRecord& record) {
  const std::size_t length = content.size();
  // Any accepted length is at least LEVEL_FILE_MIN (166), which also guarantees that bytes 33 to
  // 36 exist for the offset read just below.
  if (length < LEVEL_FILE_MIN || length > LEVEL_FILE_MAX) return false;
  const std::uint8_t* p = content.data() + L::RECORD_OFFSET_FIELD;
  // The offset is assembled byte by byte as little-endian, whatever the host's byte order. For
  // example, the bytes 25 00 00 00 give offset 37.
  const std::uint32_t offset =
      static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
      static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  // The sum is widened to 64 bits so that an offset near 2^32 plus RECORD_USED cannot wrap around
  // and pass. With offset 37 the file needs at least 149 bytes, which every accepted length meets.
  if (static_cast<std::uint64_t>(offset) + L::RECORD_USED > length) return false;
  record.bytes = content.data() + offset;
  const char* text = reinterpret_cast<const char*>(record.bytes + L::LEVEL);
  // strnlen stops at the first NUL or after 6 characters. A field with no NUL in its first 6 bytes
  // therefore gives exactly six characters. The field's last two bytes are never part of the text.
  record.level.assign(text, strnlen(text, L::LEVEL_TEXT_MAX));
  return true;
}

// Reads and accepts one level file; false when it is LEVEL_UNKNOWN.
bool load_record(const char* path, std::uint8_t* buffer, LevelRecord& record) {
  // `length` starts as the buffer's full capacity; read_level_file lowers it to the number of
  // bytes actually read.
  int length = LEVEL_FILE_MAX;
  if (read_level_file(path, buffer, length) != 0) return false;
  return accept_record({buffer, static_cast<std::size_t>(length)}, record);
}

// Compares two accepted records.
LevelCompare compare_records(const LevelRecord& csd, const LevelRecord& installed) {
  const std::uint8_t* a = csd.bytes;
  const std::uint8_t* b = installed.bytes;
  // The identity is compared in three parts: the 16-bit field, the single bytes at 2 to 4, and the
  // 9-byte tail. Any difference makes the pair incomparable (unknown), rather than older or newer.
  if (std::memcmp(a + L::IDENTITY16, b + L::IDENTITY16, 2) != 0) return LEVEL_UNKNOWN;
  for (std::size_t i = L::IDENTITY_BYTES; i < L::IDENTITY_BYTES + 3; ++i)
    if (a[i] != b[i]) return LEVEL_UNKNOWN;
  if (std::memcmp(a + L::IDENTITY_TAIL, b + L::IDENTITY_TAIL, L::IDENTITY_TAIL_FIELD) != 0)
    return LEVEL_UNKNOWN;
  // strncmp stops at a NUL. Two texts shorter than three characters can therefore match here.
  // parse_level_number then rejects them, because it needs three characters first.
  if (std::strncmp(csd.level.c_str(), installed.level.c_str(), 3) != 0) return LEVEL_UNKNOWN;

  int new_number = 0;
  int installed_number = 0;
  if (!parse_level_number(csd.level.c_str(), new_number) ||
      !parse_level_number(installed.level.c_str(), installed_number))
    return LEVEL_UNKNOWN;
  // For example, "LCP012" against "LCP009" gives the numbers 12 and 9, so the result is
  // LEVEL_NEWER.
  if (new_number == installed_number) return LEVEL_SAME;
  return new_number > installed_number ? LEVEL_NEWER : LEVEL_OLDER;
}

}  // namespace

int read_level_file(const char* path, std::uint8_t* buffer, int& length) {
  const platform::FileOps& ops = platform::file_ops();
  // Only a regular file is read: a pipe or a device would hang the check or
  // feed it without end, and a link is not followed.
  platform::Fd file;
  struct stat st {};
  if (int error = platform::open_source_path(platform::native_path(path), file, st); error != 0) {
    std::fprintf(stderr, "%s: %s\n", texts::kLevelFileError, platform::error_text(error));
    return -1;
  }
  // From here the raw handle is closed by ops.close, which every path below reaches before
  // returning.
  const int handle = file.release();
  bool failed = false;
  long count = read_fully(handle, buffer, static_cast<std::size_t>(length));
  if (count < 0) {
    failed = true;
  } else if (count == length) {
    std::uint8_t scratch[10];
    long more = read_fully(handle, scratch, sizeof scratch);
    if (more != 0) failed = true;
  }
  if (ops.close(handle) != 0) failed = true;
  if (failed) return -1;
  // `length` changes only on success; every failure returns before this line.
  length = static_cast<int>(count);
  return 0;
}

bool parse_level_number(const char* text, int& number) {
  // The first three characters are skipped whatever they are, but a NUL among them means the text
  // has no number.
  for (int i = 0; i < 3; ++i)
    if (*text++ == '\0') return false;
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  if (*text < '0' || *text > '9') return false;
  // Accumulated as a negative value, whose range includes INT_MIN.
  int value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    int digit = *text - '0';
    // The test runs before the multiplication, so value * 10 - digit can never fall below INT_MIN.
    // With a 32-bit int, "LCP2147483648" reaches -214748364 and then digit 8. The bound (INT_MIN +
    // 8) / 10 is -214748364, so the step passes and gives INT_MIN. Characters after the digits are
    // ignored.
    if (value < (INT_MIN + digit) / 10) return false;
    value = value * 10 - digit;
  }
  if (!negative) {
    // INT_MIN has no positive counterpart, so an unsigned 2147483648 is rejected here, while
    // "-2147483648" is accepted.
    if (value == INT_MIN) return false;
    value = -value;
  }
  number = value;
  return true;
}

LevelInfo inspect_level_file(const char* path, std::string* bytes) {
  std::uint8_t buffer[LEVEL_FILE_MAX];
  int length = LEVEL_FILE_MAX;
  // read_level_file does not tell an unreadable file from one that is too long, so the single
  // problem text covers both.
  if (read_level_file(path, buffer, length) != 0) {
    LevelInfo info;
    info.problem = "cannot be read, or is longer than " + std::to_string(LEVEL_FILE_MAX) + " bytes";
    return info;
  }
  // `bytes` is written only after a successful read; on failure it keeps what it held.
  if (bytes != nullptr) bytes->assign(reinterpret_cast<const char*>(buffer), length);
  return inspect_level_content({buffer, static_cast<std::size_t>(length)});
}

LevelInfo inspect_level_content(std::span<const std::uint8_t> content) {
  LevelInfo info;
  // The size is clamped to INT_MAX for a span too large for an int.
  info.size = static_cast<int>(std::min<std::size_t>(content.size(), INT_MAX));
  if (content.size() < LEVEL_FILE_MIN) {
    info.problem = "is shorter than " + std::to_string(LEVEL_FILE_MIN) + " bytes";
    return info;
  }
  if (content.size() > LEVEL_FILE_MAX) {
    info.problem = "is longer than " + std::to_string(LEVEL_FILE_MAX) + " bytes";
    return info;
  }
  LevelRecord record;
  // The size checks above come first so that each size gets its own message. Past them, a false
  // from accept_record can only mean that the record lies outside the content.
  if (!accept_record(content, record)) {
    info.problem = "has its level record outside the file";
    return info;
  }
  const std::uint8_t* r = record.bytes;
  info.accepted = true;
  info.record_offset = static_cast<std::uint32_t>(r - content.data());
  info.level = record.level;
  info.level_field.assign(reinterpret_cast<const char*>(r + L::LEVEL), L::LEVEL_FIELD);
  info.identity16 = static_cast<std::uint16_t>(r[L::IDENTITY16] | r[L::IDENTITY16 + 1] << 8);
  std::memcpy(info.identity_bytes, r + L::IDENTITY_BYTES, 3);
  std::memcpy(info.identity_tail, r + L::IDENTITY_TAIL, L::IDENTITY_TAIL_FIELD);
  const char* description = reinterpret_cast<const char*>(r + L::DESCRIPTION);
  info.description.assign(description, strnlen(description, L::DESCRIPTION_FIELD));
  // An info can be accepted and still carry a problem: the number is missing or does not fit.
  info.has_number = parse_level_number(info.level.c_str(), info.number);
  if (!info.has_number) info.problem = "has no level number after the first three characters";
  return info;
}

bool same_product(const LevelInfo& a, const LevelInfo& b) {
  // The identity tests here are those of compare_records, but no level number is required. Since
  // a's level has at least three characters and the comparison over three matches, b's level has
  // three too.
  return a.accepted && b.accepted && a.identity16 == b.identity16 &&
         std::memcmp(a.identity_bytes, b.identity_bytes, 3) == 0 &&
         std::memcmp(a.identity_tail, b.identity_tail, 9) == 0 &&
         a.level.compare(0, 3, b.level, 0, 3) == 0 && a.level.size() >= 3;
}

LevelCompare compare_levels(const char* csd_level_path, const char* installed_level_path,
                            std::string& new_level, std::string& installed_level) {
  // The outputs are cleared first, so a level text stays empty when its file is not read and
  // accepted.
  new_level.clear();
  installed_level.clear();
  std::uint8_t csd_buffer[LEVEL_FILE_MAX];
  std::uint8_t installed_buffer[LEVEL_FILE_MAX];
  LevelRecord csd;
  LevelRecord installed;
  if (!load_record(csd_level_path, csd_buffer, csd)) return LEVEL_UNKNOWN;
  new_level = csd.level;
  if (!load_record(installed_level_path, installed_buffer, installed)) return LEVEL_UNKNOWN;
  installed_level = installed.level;
  return compare_records(csd, installed);
}

// accept_record's size limits make a content longer than LEVEL_FILE_MAX unknown, just as its file
// would be.
LevelCompare compare_level_contents(std::span<const std::uint8_t> csd_content,
                                    std::span<const std::uint8_t> installed_content,
                                    std::string& new_level, std::string& installed_level) {
  new_level.clear();
  installed_level.clear();
  LevelRecord csd;
  LevelRecord installed;
  if (!accept_record(csd_content, csd)) return LEVEL_UNKNOWN;
  new_level = csd.level;
  if (!accept_record(installed_content, installed)) return LEVEL_UNKNOWN;
  installed_level = installed.level;
  return compare_records(csd, installed);
}

}  // namespace csdkit::installer
