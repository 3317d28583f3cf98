// The CSD list ("service.lst"): one relative path per line, naming a file
// under the CSD's directory and the same file under the image directory.
//
// The whole list is read and its names checked before the first file
// changes, so a bad name anywhere ends the installation with nothing
// changed (the files themselves are only read when their entry comes). An
// entry is refused when it would reach outside the product (an absolute
// path, a drive letter, a ".." component, or a path that leaves the image or
// passes a symbolic link once it is looked up beneath the image), when one
// of its paths or its copy command would pass 799 characters, or when it is
// copied and one of its paths holds a blank (the copy command line is split
// at blanks, so such a copy would act on the wrong files).
//
// Lines are read in pieces of at most 79 characters (an 80-byte line buffer),
// the trailing newline removed; a longer line becomes several entries. The
// text is translated as platform/text_file.h describes (CR LF ends a line, a
// final 0x1A is dropped); a list already in memory reads the same way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "installer/manifest.h"
#include "platform/name_lookup.h"

namespace csdkit::installer {

inline constexpr const char* SERVICE_LIST_NAME = "service.lst";
inline constexpr int LIST_LINE_BUFFER = 80;

struct ListEntry {
  std::string line;         // the entry as listed, without its newline
  bool copied = false;      // copied as it is, rather than expanded
  std::string source;       // csd_dir, a backslash, the line
  std::string destination;  // target_dir, the line
  std::string command;      // the copy command, for copied entries
  std::string origin;       // the line beneath the CSD's directory, '/' separators
  std::string target;       // the file beneath the image directory's folder
};

enum class ListRead { OK, CANNOT_OPEN, CANNOT_READ };

// One entry as the installer reads it, with where it came from.
struct ListPiece {
  std::string text;  // without its newline
  int line = 0;      // the file's line it was read from, from 1
  bool cut = false;  // one of several pieces of a line longer than 78 characters
};

// Reads every entry of the list at `path`.
ListRead read_service_list(const char* path, std::vector<std::string>& lines);
// The same, keeping where each entry came from.
ListRead read_service_list(const char* path, std::vector<ListPiece>& pieces);

// The longest entry the installer reads whole.
inline constexpr std::size_t ENTRY_NAME_MAX = LIST_LINE_BUFFER - 2;

// Why an entry is not a name a CSD should carry, or "" when it is one: it is
// empty, longer than ENTRY_NAME_MAX, holds a blank or a control character,
// leaves the directory it is joined to (see stays_inside), or has a
// component that is empty, "." or "..".
std::string entry_name_problem(const std::string& line);

// Reads every entry of a list held in memory, exactly as from a file.
void read_service_list_text(std::string_view text, std::vector<std::string>& lines);

// Whether a line names a file that is copied unchanged: it holds "TRIVANOS"
// or "PROJECTS" (case matters).
bool is_copied_entry(const std::string& line);

// Whether a line stays inside the directory it is joined to.
bool stays_inside(const std::string& line);

// Turns one line into an entry. "" when the installer accepts it, else the
// line (newline included) it refuses the list with.
std::string plan_entry(const std::string& line, const std::string& csd_dir,
                       const std::string& target_dir, ListEntry& entry);

// Turns the lines into entries, or prints why the list is refused (followed by
// the termination text) and returns false. `target_prefix` is what stands in
// front of each line beneath the image directory's folder (split_target_dir).
bool plan_entries(const std::vector<std::string>& lines, const std::string& csd_dir,
                  const std::string& target_dir, std::vector<ListEntry>& entries);

// Looks at the image as it is before the first file changes and refuses the
// list (printing why, then the termination text) when an entry's file would
// lie outside the image folder (`image`, the run's folders beneath it) or be
// reached through a symbolic
// link, its own name included. The same lookup is made again, through
// descriptors, when the entry is applied.
bool entries_stay_beneath(const std::vector<ListEntry>& entries, platform::FolderCache& image);

// Points an entry at the image's own spelling of its path when the exact
// path is not there (platform/name_lookup.h), beneath the image folder
// `image_root`: its destination, target and copy command. `how` says what
// was found. False, with the entry unchanged, when a component is ambiguous.
bool apply_image_names(ListEntry& entry, const std::string& target_dir, int image_root,
                       platform::Resolved& how);
// The same through the run's folders beneath the image folder, each read at
// most once whatever the number of entries in it.
bool apply_image_names(ListEntry& entry, const std::string& target_dir,
                       platform::FolderCache& image, platform::Resolved& how);

// For a CSD that carries a manifest: the file it names for each entry. Prints
// why the CSD is refused (followed by the termination text) and returns false
// when an entry is not in it, or when a copied entry's file (beneath the
// CSD's directory `csd_root`) does not match it. Copies are checked here,
// before anything changes; an expansion before it replaces its destination.
bool check_against_manifest(const std::vector<ListEntry>& entries, const Manifest& manifest,
                            int csd_root, std::vector<const ManifestFile*>& expected);

// The digest and size of the regular file `origin` beneath `root`, reached
// through no link. 0, or an error of the file layer.
int digest_beneath(int root, const std::string& origin, Digest& digest, std::uint64_t& size);

}  // namespace csdkit::installer
