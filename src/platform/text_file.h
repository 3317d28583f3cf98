// A text file read line by line the way the installer's lists were written:
// for a machine whose text files end lines in CR LF and may carry an
// end-of-file mark.
//
// Translation, applied as the bytes arrive: a carriage return directly before
// a newline is dropped, a carriage return alone is read as a newline (a list
// whose lines end in CR alone is a list of lines, not one line holding
// CRs), and a 0x1A that is the text's
// very last byte is dropped (one anywhere else is an ordinary byte). Reads
// then behave like fgets: each takes at most size - 1 characters of the
// translated text and stops after a newline, so a long line arrives in
// pieces. One byte of look-ahead is enough for both rules, so memory stays
// bounded whatever the file holds.
//
// TextReader does the translation and the cutting over bytes from any
// source; TextFile reads them from a file, TextBuffer from memory (for code
// that has the text already, and for tests and fuzzing that want no files).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace csdkit::platform {

class TextReader {
 public:
  TextReader() = default;
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  virtual ~TextReader() = default;

  // Reads the next piece into `line` (newline kept, where there is one):
  // at most size - 1 characters. False at the end of the text with nothing
  // read, or when a read fails (then failed() is true).
  bool read_line(std::string& line, int size);

  bool failed() const { return failed_; }

 protected:
  // The next raw byte (0..255), or EOF at the end of the text or when a read
  // fails; a failing source calls fail() first.
  virtual int next_byte() = 0;
  // Whether there is anything to read from at all.
  virtual bool is_open() const = 0;

  void fail() { failed_ = true; }
  // Forgets the failure and the look-ahead, for a new text.
  void restart();

 private:
  static constexpr int kNothing = EOF - 1;

  int take();
  int next_char();

  bool failed_ = false;
  int pending_ = kNothing;  // the byte looked at and given back
};

class TextFile : public TextReader {
 public:
  TextFile() = default;
  ~TextFile() override { close(); }

  // Opens `path` (backslashes are directory separators) for reading; false
  // when it does not open or is not a regular file (a final link is not
  // followed).
  bool open(const char* path);

  // Closes the file; false if closing failed. Safe to call twice.
  bool close();

 protected:
  int next_byte() override;
  bool is_open() const override { return file_ != nullptr; }

 private:
  std::FILE* file_ = nullptr;
};

// Text already in memory; it must outlive the reader.
class TextBuffer : public TextReader {
 public:
  explicit TextBuffer(std::string_view text) : text_(text) {}

 protected:
  int next_byte() override;
  bool is_open() const override { return true; }

 private:
  std::string_view text_;
  std::size_t next_ = 0;
};

}  // namespace csdkit::platform
