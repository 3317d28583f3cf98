// A text file read line by line the way the installer's lists were written:
// for a machine whose text files end lines in CR LF and may carry an
// end-of-file mark.
//
// Translation, applied as the bytes arrive: a carriage return directly before
// a newline is dropped (a lone one is kept), and a 0x1A that is the file's
// very last byte is dropped (one anywhere else is an ordinary byte). Reads
// then behave like fgets: each takes at most size - 1 characters of the
// translated text and stops after a newline, so a long line arrives in
// pieces. One byte of look-ahead is enough for both rules, so memory stays
// bounded whatever the file holds.
#pragma once

#include <cstdio>
#include <string>

namespace csdkit::platform {

class TextFile {
 public:
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile() { close(); }

  // Opens `path` (backslashes are directory separators) for reading; false
  // when it does not open or is not a regular file (a final link is not
  // followed).
  bool open(const char* path);

  // Reads the next piece into `line` (newline kept, where there is one):
  // at most size - 1 characters. False at the end of the file with nothing
  // read, or when a read fails (then failed() is true).
  bool read_line(std::string& line, int size);

  bool failed() const { return failed_; }

  // Closes the file; false if closing failed. Safe to call twice.
  bool close();

 private:
  int next_char();

  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

}  // namespace csdkit::platform
