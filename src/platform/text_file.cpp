// Text-mode reading of the CSD list: see text_file.h.
#include "platform/text_file.h"

#include "platform/file_io.h"
#include "platform/file_layer.h"

namespace csdkit::platform {

namespace {
constexpr int kEndOfFileMark = 0x1A;
}

void TextReader::restart() {
  failed_ = false;
  pending_ = kNothing;
}

int TextReader::take() {
  if (pending_ == kNothing) return next_byte();
  int c = pending_;
  pending_ = kNothing;
  return c;
}

// The next character of the translated text, or EOF.
int TextReader::next_char() {
  int c = take();
  if (c == '\r' || c == kEndOfFileMark) {
    int following = take();
    if (c == '\r') {
      // CR LF, or a CR alone (a list saved with old Macintosh line ends):
      // either ends the line.
      if (following != '\n') pending_ = following;
      return '\n';
    }
    if (following == EOF && !failed_) return EOF;
    pending_ = following;
  }
  return c;
}

bool TextReader::read_line(std::string& line, int size) {
  line.clear();
  if (!is_open() || failed_) return false;
  while (static_cast<int>(line.size()) < size - 1) {
    int c = next_char();
    if (c == EOF) break;
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  if (failed_) return false;
  return !line.empty();
}

bool TextFile::open(const char* path) {
  close();
  restart();
  // Only a regular file: a pipe or a device would hang the reader, and a
  // link is not followed.
  Fd fd;
  struct stat st {};
  if (open_source_path(native_path(path), fd, st) != 0) return false;
  file_ = ::fdopen(fd.get(), "rb");
  if (file_ != nullptr) fd.release();
  return file_ != nullptr;
}

int TextFile::next_byte() {
  int c = std::getc(file_);
  if (c == EOF && std::ferror(file_)) fail();
  return c;
}

bool TextFile::close() {
  if (file_ == nullptr) return true;
  bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  return ok;
}

int TextBuffer::next_byte() {
  if (next_ == text_.size()) return EOF;
  return static_cast<unsigned char>(text_[next_++]);
}

}  // namespace csdkit::platform
