// Reading and checking the CSD list: see service_list.h.
#include "installer/service_list.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "installer/install_paths.h"
#include "installer/shown.h"
#include "installer/texts.h"
#include "platform/file_layer.h"
#include "platform/text_file.h"

namespace csdkit::installer {

namespace {

// Both the backslash and the slash count as separators.
bool is_separator(char c) {
  return c == '\\' || c == '/';
}

void refuse(const char* format, const std::string& what) {
  std::printf(format, shown(what).c_str());
  std::printf("%s", texts::kTerminated);
}

// A text with one %s filled in.
std::string message(const char* format, const std::string& what) {
  const std::string printable = shown(what);
  // snprintf runs twice. The first call only measures, and the second writes into room for the
  // text plus a NUL, which is then dropped. `format` must take exactly one %s.
  const int size = std::snprintf(nullptr, 0, format, printable.c_str());
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, printable.c_str());
  text.pop_back();
  return text;
}

void read_pieces(platform::TextReader& list, std::vector<ListPiece>& pieces) {
  pieces.clear();
  std::string line;
  int number = 1;
  bool continues = false;  // the piece before ended without its newline
  // The line number advances only when a piece ends in a newline. A line longer than
  // LIST_LINE_BUFFER arrives as several pieces that share its number.
  while (list.read_line(line, LIST_LINE_BUFFER)) {
    ListPiece piece;
    piece.line = number;
    piece.cut = continues;
    // Both sides of a split are marked. The earlier piece is marked here when the next one
    // arrives, and the later piece through `continues`.
    if (continues) pieces.back().cut = true;
    continues = line.back() != '\n';
    if (!continues) {
      line.pop_back();
      ++number;
    }
    // The newline has been removed, but a final piece without one keeps its text as read.
    piece.text = line;
    pieces.push_back(std::move(piece));
  }
}

void texts_of(std::vector<ListPiece>& pieces, std::vector<std::string>& lines) {
  lines.clear();
  // The texts are moved out, so the pieces are left with empty texts.
  for (ListPiece& piece : pieces) lines.push_back(std::move(piece.text));
}

}  // namespace

ListRead read_service_list(const char* path, std::vector<ListPiece>& pieces) {
  platform::TextFile list;
  if (!list.open(path)) return ListRead::CANNOT_OPEN;
  // The pieces read are kept even when the result is CANNOT_READ, and the overload below passes
  // them on as lines.
  read_pieces(list, pieces);
  bool failed = list.failed();
  if (!list.close()) failed = true;
  return failed ? ListRead::CANNOT_READ : ListRead::OK;
}

ListRead read_service_list(const char* path, std::vector<std::string>& lines) {
  std::vector<ListPiece> pieces;
  ListRead result = read_service_list(path, pieces);
  texts_of(pieces, lines);
  return result;
}

void read_service_list_text(std::string_view text, std::vector<std::string>& lines) {
  platform::TextBuffer list(text);
  std::vector<ListPiece> pieces;
  read_pieces(list, pieces);
  texts_of(pieces, lines);
}

std::string entry_name_problem(const std::string& line) {
  // The checks run in this order, and the first that fails decides the message. A line with a
  // blank and a ".." is reported for its blank.
  if (line.empty()) return "is an empty line";
  if (line.size() > ENTRY_NAME_MAX)
    return "is longer than " + std::to_string(ENTRY_NAME_MAX) + " characters";
  for (char c : line) {
    if (c == ' ') return "contains a blank";
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "contains a control character";
  }
  if (!stays_inside(line)) return "names a file outside the directory it is applied to";
  std::string::size_type start = 0;
  // The loop runs while start <= size so that the component after a trailing separator is looked
  // at too. "A\" and "A\\B" both have an empty component.
  while (start <= line.size()) {
    std::string::size_type end = start;
    while (end < line.size() && !is_separator(line[end])) ++end;
    const std::string component = line.substr(start, end - start);
    if (component.empty()) return "has an empty component";
    if (component == "." || component == "..") return "has a component \"" + component + "\"";
    start = end + 1;
  }
  return "";
}

bool is_copied_entry(const std::string& line) {
  // The names are matched anywhere in the line and with exact case, so "X\TRIVANOS.CT4" is a
  // copied entry.
  return line.find("TRIVANOS") != std::string::npos || line.find("PROJECTS") != std::string::npos;
}

bool stays_inside(const std::string& line) {
  if (!line.empty() && is_separator(line[0])) return false;
  // A drive letter followed by a colon, such as "C:X", is outside.
  if (line.size() >= 2 && std::isalpha(static_cast<unsigned char>(line[0])) && line[1] == ':')
    return false;
  std::string::size_type start = 0;
  while (start <= line.size()) {
    std::string::size_type end = start;
    while (end < line.size() && !is_separator(line[end])) ++end;
    // compare returns 0 only when the component is exactly "..". A component such as "..X" stays
    // inside.
    if (line.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

std::string plan_entry(const std::string& line, const std::string& csd_dir,
                       const std::string& target_dir, ListEntry& entry) {
  // This refusal comes before `entry` is reset, so on it the entry keeps what it held.
  if (!stays_inside(line)) return message(texts::kOutsideProduct, line);
  entry = ListEntry{};
  entry.line = line;
  entry.copied = is_copied_entry(line);
  // The source is joined with a backslash. The destination is target_dir followed directly by the
  // line, with no separator added.
  entry.source = csd_dir + "\\" + line;
  entry.destination = target_dir + line;
  entry.origin = native_relative(line);
  entry.target = split_target_dir(target_dir).prefix + entry.origin;
  if (!fits(entry.source)) return message(texts::kTooLong, "source path of the list entry " + line);
  if (!fits(entry.destination))
    return message(texts::kTooLong, "destination path of the list entry " + line);
  if (entry.copied) {
    // A copied entry's two paths are joined by blanks in one command, so a blank in either path is
    // refused.
    for (const std::string* path : {&entry.source, &entry.destination})
      if (path->find(' ') != std::string::npos) return message(texts::kBlankInPath, *path);
    entry.command = "copy " + entry.source + " " + entry.destination;
    if (!fits(entry.command))
      return message(texts::kTooLong, "copy command of the list entry " + line);
  }
  return "";
}

bool plan_entries(const std::vector<std::string>& lines, const std::string& csd_dir,
                  const std::string& target_dir, std::vector<ListEntry>& entries) {
  entries.clear();
  for (const std::string& line : lines) {
    ListEntry entry;
    const std::string refusal = plan_entry(line, csd_dir, target_dir, entry);
    // The first refusal is printed and ends the loop. `entries` then holds only the entries
    // planned before it.
    if (!refusal.empty()) {
      std::printf("%s%s", refusal.c_str(), texts::kTerminated);
      return false;
    }
    entries.push_back(std::move(entry));
  }
  return true;
}

bool entries_stay_beneath(const std::vector<ListEntry>& entries, platform::FolderCache& image) {
  for (const ListEntry& entry : entries) {
    int folder = -1;
    std::string name;
    int error = image.place(entry.target, folder, name);
    // The final name itself is examined without following it, so a link as the last component is
    // refused as well.
    struct stat st {};
    if (error == 0 && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      error = platform::FILE_PASSES_LINK;
    // A folder that does not exist yet fails the entry when it is applied.
    if (error == platform::FILE_PASSES_LINK) {
      refuse(texts::kThroughLink, entry.line);
      return false;
    }
    // Any other error is let through here, the missing folder the comment above describes among
    // them.
    if (error == platform::FILE_OUTSIDE_ROOT) {
      refuse(texts::kOutsideProduct, entry.line);
      return false;
    }
  }
  return true;
}

bool apply_image_names(ListEntry& entry, const std::string& target_dir, int image_root,
                       platform::Resolved& how) {
  // Each call builds a fresh cache; when many entries are resolved, the overload below can share
  // one cache between them.
  platform::FolderCache image(image_root);
  return apply_image_names(entry, target_dir, image, how);
}

bool apply_image_names(ListEntry& entry, const std::string& target_dir,
                       platform::FolderCache& image, platform::Resolved& how) {
  // Typed without a trailing separator, the directory's last name runs into
  // the entry's first: only the exact path is looked at then.
  if (!split_target_dir(target_dir).prefix.empty()) {
    how = platform::Resolved{};
    how.relative = entry.target;
    return true;
  }
  how = image.resolve(entry.target);
  // AMBIGUOUS fails the entry. UNREACHABLE succeeds with the entry unchanged, and `how` tells the
  // caller which case it was.
  if (how.status == platform::Resolved::AMBIGUOUS) return false;
  if (how.status == platform::Resolved::UNREACHABLE) return true;
  entry.target = how.relative;
  // The destination and the copy command are rebuilt from the resolved name, so they name the file
  // as it was found in the image.
  entry.destination = target_dir + platform::respell(entry.line, how.relative);
  if (entry.copied) entry.command = "copy " + entry.source + " " + entry.destination;
  return true;
}

int digest_beneath(int root, const std::string& origin, Digest& digest, std::uint64_t& size) {
  platform::Fd in;
  struct stat st {};
  // The opening error is returned as it is. Otherwise the result is digest_fd's: 0, or the errno
  // value of a failed read.
  if (int error = platform::open_source_beneath(root, origin, in, st); error != 0) return error;
  return digest_fd(in.get(), digest, size);
}

bool check_against_manifest(const std::vector<ListEntry>& entries, const Manifest& manifest,
                            int csd_root, std::vector<const ManifestFile*>& expected) {
  expected.clear();
  for (const ListEntry& entry : entries) {
    // Every planned entry must be listed in the manifest, copied or not. Only a copied entry's
    // source is digested here. The others can be checked only after they are expanded. So
    // `expected` ends up holding one manifest file per entry, in the entries' order, for that
    // later check.
    const ManifestFile* file = manifest.find(entry.line);
    if (file == nullptr) {
      refuse(texts::kNotInManifest, entry.line);
      return false;
    }
    if (entry.copied) {
      Digest digest{};
      std::uint64_t size = 0;
      // Three cases get the same refusal, which names the source path: the source cannot be opened
      // or read beneath the CSD root, its digest differs, or its size differs.
      if (digest_beneath(csd_root, entry.origin, digest, size) != 0 || digest != file->digest ||
          size != file->size) {
        refuse(texts::kManifestMismatch, entry.source);
        return false;
      }
    }
    expected.push_back(file);
  }
  return true;
}

}  // namespace csdkit::installer
