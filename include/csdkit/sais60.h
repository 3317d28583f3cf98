// csdkit public interface: expanding (and, later, packing) SAIS60 streams.
//
// A SAIS60 file is scrambled with a 32-bit seed and holds one compressed
// stream; decode_stream expands it into a plain destination file that then
// carries the source's last-access and last-write times.
#pragma once

#include <cstdint>
#include <memory_resource>

namespace csdkit {

// Result of decode_stream / decode_file.
enum DecodeResult : int {
  DECODE_OK = 0,
  DECODE_SOURCE_OPEN_FAILED = 10,
  DECODE_DESTINATION_CREATE_FAILED = 11,
  DECODE_READ_FAILED = 12,  // a read failed, or the source ended before its end token
  DECODE_WRITE_FAILED = 13,
  DECODE_BAD_STREAM = 15,  // wrong magic, corrupt stream, out of memory, close or stamp failed
};

// The scrambler seed every CSD file carries. Never changes: files already
// built read back only with this value.
inline constexpr std::uint32_t INSTALLER_SEED = 0x5C5D1A60u;

// Expands source_path (scrambled with seed; 0 = plain) into destination_path.
// Phrase tails are allocated from `memory` (the current default resource
// when null); everything allocated is released before returning. Not
// reentrant: one decode at a time per process.
int decode_stream(const char* source_path, const char* destination_path, std::uint32_t seed,
                  std::pmr::memory_resource* memory = nullptr);

// The cause of the last decode_stream failure, more precise than its code
// (for example "not a SAIS60 stream (wrong magic)"); "" after a success.
const char* decode_failure_cause();

// What the last decode_stream call read, for inspection tools. Filled as
// far as the stream got, also when it failed.
struct DecodeStats {
  int mode_bit = -1;              // -1: the header was not read
  std::uint64_t tokens[33] = {};  // by token number
  std::uint64_t stored_blocks = 0;
  std::uint64_t stored_bytes = 0;
  std::uint64_t output_bytes = 0;
};
const DecodeStats& decode_last_stats();

// One line describing a DecodeResult, for error messages.
const char* decode_result_text(int result);

}  // namespace csdkit
