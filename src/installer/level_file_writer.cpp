// Making level files: see level_file_writer.h.
#include "installer/level_file_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "installer/level_file.h"
#include "platform/file_io.h"

namespace csdkit::installer {

namespace L = level_layout;

std::vector<std::uint8_t> build_level_file(const LevelFileFields& fields) {
  // Up to 8 bytes may be written, filling the whole level field. The reader takes at most the
  // first 6 as the level text.
  if (fields.level.size() > L::LEVEL_FIELD)
    throw std::invalid_argument("level text longer than 8 bytes");
  // The description must be shorter than 80 bytes so that a zero byte is left to end it within its
  // field.
  if (fields.description.size() >= L::DESCRIPTION_FIELD)
    throw std::invalid_argument("description longer than 79 characters");
  // The offset field occupies bytes 33 to 36, so the record may start at byte 37 at the earliest.
  if (fields.record_offset < L::RECORD_OFFSET_FIELD + 4)
    throw std::invalid_argument("level record overlaps the record offset field");
  const std::size_t record_end = std::size_t{fields.record_offset} + L::RECORD_USED;
  // With the default offset 37, record_end is 149, below 166, so the file is 166 bytes. A nonzero
  // file_size is used as given, even below LEVEL_FILE_MIN, as long as the record fits.
  const std::size_t size =
      fields.file_size != 0 ? fields.file_size : std::max<std::size_t>(record_end, LEVEL_FILE_MIN);
  if (record_end > size) throw std::invalid_argument("level record runs past the end of the file");

  std::vector<std::uint8_t> file(size, 0);
  // The offset is stored little-endian, the order accept_record reads it in.
  for (int i = 0; i < 4; ++i)
    file[L::RECORD_OFFSET_FIELD + i] = static_cast<std::uint8_t>(fields.record_offset >> (8 * i));
  std::uint8_t* record = file.data() + fields.record_offset;
  record[L::IDENTITY16] = static_cast<std::uint8_t>(fields.identity16);
  record[L::IDENTITY16 + 1] = static_cast<std::uint8_t>(fields.identity16 >> 8);
  std::copy(fields.identity_bytes.begin(), fields.identity_bytes.end(), record + L::IDENTITY_BYTES);
  // No terminator is copied. The zero-filled vector supplies the NUL after a level text shorter
  // than the field.
  std::memcpy(record + L::LEVEL, fields.level.data(), fields.level.size());
  std::memcpy(record + L::DESCRIPTION, fields.description.data(), fields.description.size());
  std::copy(fields.identity_tail.begin(), fields.identity_tail.end(), record + L::IDENTITY_TAIL);
  return file;
}

int write_level_file(const char* path, const LevelFileFields& fields) {
  const std::vector<std::uint8_t> bytes = build_level_file(fields);
  std::FILE* f = std::fopen(platform::native_path(path).c_str(), "wb");
  if (f == nullptr) return -1;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // A short write or a failed close each make the result -1.
  if (std::fclose(f) != 0) ok = false;
  return ok ? 0 : -1;
}

}  // namespace csdkit::installer
