// Reading and writing the journal and the backup record: see apply_journal.h.
#include "csd/apply_journal.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace csdkit::csd {

namespace {

// Turns journals and backup records to and from the line-based text described in apply_journal.h.
// Writers build whole lines, each ending in a newline, with journal_entry_line,
// journal_staged_line and format_record. Readers split the text with complete_lines, so a line cut
// short by a crash is never seen. They then break each line into blank-separated words and reject
// the whole text on any line they do not expect. Names pass through encode_field on the way out
// and decode_field on the way back, so a name with blanks stays one word. A record must start with
// kRecordHeader and end with an end line.
constexpr const char* kRecordHeader = "CSDKIT BACKUP 1";

// Splits on any run of whitespace, so leading, trailing and repeated blanks give no empty words,
// and an all-blank line gives none.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The complete lines of `text` (a last line without its newline is dropped).
std::vector<std::string> complete_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (;;) {
    // For "a\nb" the loop yields only "a": the search for b's newline returns npos and "b" is
    // dropped. An empty text yields no lines.
    std::string::size_type end = text.find('\n', start);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool to_number(const std::string& text, unsigned long long& value, int base = 10) {
  // Empty text is refused first because strtoull would consume nothing, leave end on the
  // terminator and so look like a complete number.
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, base);
  // Accepts only when every character was consumed: "12" gives 12, "12x" fails, and with base 8 a
  // mode of "644" gives 420.
  return end != nullptr && *end == '\0';
}

// The signed twin of to_number, used for the record's date and its seconds and nanoseconds.
bool to_signed(const std::string& text, long long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  return end != nullptr && *end == '\0';
}

}  // namespace

// An empty name becomes the single word "%", which no other name can encode to, because a lone '%'
// is always written as "%25". Bytes up to blank, DEL and '%' become '%' and two upper-case hex
// digits, so "a b" becomes "a%20b". Every other byte passes unchanged.
std::string encode_field(const std::string& text) {
  if (text.empty()) return "%";
  std::string out;
  for (unsigned char c : text) {
    if (c == '%' || c <= 0x20 || c == 0x7F) {
      char hex[4];
      // The buffer holds '%', two digits and the terminator; an unsigned char never needs more
      // than two hex digits.
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Reverses encode_field: "%" alone is the empty name, and each '%' with two characters after it is
// read as two hex digits, so "a%20b" gives "a b".
std::string decode_field(const std::string& text) {
  if (text == "%") return "";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Index and encoded target make the three words parse_journal expects of an entry line. The
// trailing newline is what lets the line count once read back.
std::string journal_entry_line(std::size_t index, const std::string& target) {
  return "entry " + std::to_string(index) + " " + encode_field(target) + "\n";
}

// The device and inode are written as unsigned decimals so recovery can recognise the staged file
// after the commit renames it into place.
std::string journal_staged_line(std::size_t index, const std::string& temporary, dev_t dev,
                                ino_t ino) {
  return "staged " + std::to_string(index) + " " + encode_field(temporary) + " " +
         std::to_string(static_cast<unsigned long long>(dev)) + " " +
         std::to_string(static_cast<unsigned long long>(ino)) + "\n";
}

// Resets journal, then returns false on a missing header, an unknown or malformed line, or an
// operation other than apply or rollback. Entries must arrive numbered 0, 1, 2 in order, and
// staged and remove lines may only name an entry already read. A repeated operation, backup or
// staged line overwrites the earlier value.
bool parse_journal(const std::string& text, Journal& journal) {
  journal = Journal{};
  const std::vector<std::string> lines = complete_lines(text);
  // kJournalHeader carries its newline, so the newline is added back to the first complete line
  // before comparing.
  if (lines.empty() || lines[0] + "\n" != kJournalHeader) return false;
  for (std::size_t n = 1; n < lines.size(); ++n) {
    const std::vector<std::string> w = words_of(lines[n]);
    if (w.empty()) continue;
    unsigned long long index = 0;
    if (w[0] == "operation" && w.size() == 2) {
      journal.operation = w[1];
    } else if (w[0] == "backup" && w.size() == 2) {
      journal.backup = decode_field(w[1]);
    } else if (w[0] == "entry" && w.size() == 3 && to_number(w[1], index)) {
      // An entry out of sequence, such as 2 right after 0, makes the text not a journal.
      if (index != journal.entries.size()) return false;
      JournalEntry e;
      e.target = decode_field(w[2]);
      journal.entries.push_back(e);
    } else if (w[0] == "staged" && w.size() == 5 && to_number(w[1], index) &&
               index < journal.entries.size()) {
      unsigned long long dev = 0;
      unsigned long long ino = 0;
      // A staged line with a valid index but a device or inode that is not a number rejects the
      // whole journal.
      if (!to_number(w[3], dev) || !to_number(w[4], ino)) return false;
      JournalEntry& e = journal.entries[index];
      e.staged = true;
      e.temporary = decode_field(w[2]);
      e.dev = static_cast<dev_t>(dev);
      e.ino = static_cast<ino_t>(ino);
    } else if (w[0] == "remove" && w.size() == 2 && to_number(w[1], index) &&
               index < journal.entries.size()) {
      journal.entries[index].remove = true;
    } else if (w[0] == "commit" && w.size() == 1) {
      journal.committing = true;
    } else {
      return false;
    }
  }
  // A journal whose operation line never reached the disk fails here even when all its other lines
  // read.
  return journal.operation == "apply" || journal.operation == "rollback";
}

// Entry 3's old file is stored as file-3.
std::string backup_file_name(std::size_t index) {
  return "file-" + std::to_string(index);
}

// Writes the header, five fields, one file line per entry in journal order, and a closing end
// line. parse_record requires that end line, so a record cut short is refused.
std::string format_record(const BackupRecord& r) {
  std::string out = std::string(kRecordHeader) + "\n";
  out += "csd " + encode_field(r.csd_dir) + "\n";
  out += "image " + encode_field(r.image_dir) + "\n";
  out += "old-level " + encode_field(r.old_level) + "\n";
  out += "new-level " + encode_field(r.new_level) + "\n";
  out += "date " + std::to_string(r.date) + "\n";
  for (const BackupFile& f : r.files) {
    // Any kind other than LEVEL or PACKAGE is written as entry, matching parse_record's fallback.
    const char* kind = f.kind == BackupFile::LEVEL ? "level" : f.kind == BackupFile::PACKAGE ? "package" : "entry";
    char mode[16];
    // The mode is written in octal, e.g. 0644 as 644, and parse_record reads it back with base 8.
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(f.old.mode));
    // Fifteen words per line: file, kind, existed, link or copy, mode, uid, gid, access seconds
    // and nanoseconds, modify seconds and nanoseconds, old size, new size, the hash or '-' when it
    // is empty, and the encoded target last.
    out += std::string("file ") + kind + " " + (f.existed ? "1" : "0") + " " +
           (f.linked ? "link" : "copy") + " " + mode + " " + std::to_string(f.old.uid) + " " +
           std::to_string(f.old.gid) + " " + std::to_string(f.old.atime.tv_sec) + " " +
           std::to_string(f.old.atime.tv_nsec) + " " + std::to_string(f.old.mtime.tv_sec) + " " +
           std::to_string(f.old.mtime.tv_nsec) + " " + std::to_string(f.old.size) + " " +
           std::to_string(f.new_size) + " " + (f.new_sha256.empty() ? "-" : f.new_sha256) + " " +
           encode_field(f.target) + "\n";
  }
  out += "end\n";
  return out;
}

// Starts from an empty record and refuses any text without the header first and end last. Lines in
// between are read as in the journal, and any unknown line fails the whole record. Fields absent
// from the text keep their defaults.
bool parse_record(const std::string& text, BackupRecord& r) {
  r = BackupRecord{};
  const std::vector<std::string> lines = complete_lines(text);
  if (lines.empty() || lines[0] != kRecordHeader || lines.back() != "end") return false;
  // The bound n + 1 < size stops before the end line.
  for (std::size_t n = 1; n + 1 < lines.size(); ++n) {
    const std::vector<std::string> w = words_of(lines[n]);
    if (w.empty()) continue;
    long long number = 0;
    if (w[0] == "csd" && w.size() == 2) {
      r.csd_dir = decode_field(w[1]);
    } else if (w[0] == "image" && w.size() == 2) {
      r.image_dir = decode_field(w[1]);
    } else if (w[0] == "old-level" && w.size() == 2) {
      r.old_level = decode_field(w[1]);
    } else if (w[0] == "new-level" && w.size() == 2) {
      r.new_level = decode_field(w[1]);
    } else if (w[0] == "date" && w.size() == 2 && to_signed(w[1], number)) {
      r.date = number;
    } else if (w[0] == "file" && w.size() == 15) {
      BackupFile f;
      // An unrecognised kind reads as ENTRY, anything but "1" as not existed, and anything but
      // "link" as a copy.
      f.kind = w[1] == "level" ? BackupFile::LEVEL : w[1] == "package" ? BackupFile::PACKAGE : BackupFile::ENTRY;
      f.existed = w[2] == "1";
      f.linked = w[3] == "link";
      unsigned long long mode = 0, uid = 0, gid = 0, size = 0, new_size = 0;
      long long as = 0, an = 0, ms = 0, mn = 0;
      if (!to_number(w[4], mode, 8) || !to_number(w[5], uid) || !to_number(w[6], gid) ||
          !to_signed(w[7], as) || !to_signed(w[8], an) || !to_signed(w[9], ms) ||
          !to_signed(w[10], mn) || !to_number(w[11], size) || !to_number(w[12], new_size))
        return false;
      f.old.mode = static_cast<mode_t>(mode);
      f.old.uid = static_cast<uid_t>(uid);
      f.old.gid = static_cast<gid_t>(gid);
      f.old.atime = {static_cast<time_t>(as), static_cast<long>(an)};
      f.old.mtime = {static_cast<time_t>(ms), static_cast<long>(mn)};
      f.old.size = size;
      f.new_size = new_size;
      // The '-' that format_record writes for an empty hash is turned back into an empty string.
      f.new_sha256 = w[13] == "-" ? "" : w[13];
      f.target = decode_field(w[14]);
      r.files.push_back(f);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace csdkit::csd
