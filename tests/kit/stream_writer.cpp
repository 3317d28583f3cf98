// Stream writer.
#include "kit/stream_writer.h"

namespace csdkit {

// The members are built in declaration order, so stream_ exists before sink_ wraps it, and bits_
// scrambles with `seed` as it writes through sink_. out_ starts with kLead zero bytes, so a match
// reaching before the first real byte copies zeros, as the decoder's fresh window would.
StreamWriter::StreamWriter(bool large, std::uint32_t seed)
    : sink_(stream_), bits_(sink_, seed), emitter_(bits_, large ? 1 : 0), out_(kLead, 0) {}

// The returned pointer is valid only until out_ grows again, so each caller hands it to the
// emitter before the next append.
const std::uint8_t* StreamWriter::append(const std::uint8_t* bytes, int n) {
  std::size_t at = out_.size();
  out_.insert(out_.end(), bytes, bytes + n);
  return out_.data() + at;
}

void StreamWriter::literal(std::uint8_t byte) {
  emitter_.literal(append(&byte, 1));
}

void StreamWriter::match(unsigned distance, unsigned length) {
  std::size_t at = out_.size();
  out_.resize(at + length);
  // The copy goes forward byte by byte so that overlapping matches repeat. For example, distance 1
  // and length 4 after "a" give "aaaa".
  for (std::size_t i = 0; i < length; ++i) out_[at + i] = out_[at + i - distance];
  emitter_.match(distance, length, out_.data() + at);
}

void StreamWriter::phrase(int entry) {
  const PhraseEntry& e = models().phrases.entries[entry];
  std::uint8_t bytes[256];
  bytes[0] = e.first_byte;
  for (int i = 0; i < e.tail_length; ++i) bytes[1 + i] = e.tail[i];
  // The emitter sees the entry's full text, first_byte then its tail, as it now stands in out_.
  emitter_.phrase(entry, append(bytes, e.tail_length + 1));
}

void StreamWriter::pair(int entry) {
  const PhraseEntry& e = models().phrases.entries[entry];
  std::uint8_t bytes[2] = {e.first_byte, e.tail[0]};
  emitter_.pair(entry, append(bytes, 2));
}

void StreamWriter::reset() {
  emitter_.reset();
}

void StreamWriter::stored_block(const std::uint8_t* data, int count) {
  append(data, count);
  // The raw bytes go into the output copy first, so later matches can reach into them.
  emitter_.stored_block(data, count);
}

std::vector<std::uint8_t> StreamWriter::finish() {
  emitter_.end();
  // Returns a copy, so the writer keeps its own stream.
  return stream_;
}

std::vector<std::uint8_t> StreamWriter::output() const {
  // The kLead leading zeros are dropped, so only the decoded bytes are returned.
  return std::vector<std::uint8_t>(out_.begin() + kLead, out_.end());
}

}  // namespace csdkit
