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

// Reads every entry of the list at `path`.
ListRead read_service_list(const char* path, std::vector<std::string>& lines);

// Reads every entry of a list held in memory, exactly as from a file.
void read_service_list_text(std::string_view text, std::vector<std::string>& lines);

// Whether a line names a file that is copied unchanged: it holds "TRIVANOS"
// or "PROJECTS" (case matters).
bool is_copied_entry(const std::string& line);

// Whether a line stays inside the directory it is joined to.
bool stays_inside(const std::string& line);

// Turns the lines into entries, or prints why the list is refused (followed by
// the termination text) and returns false. `target_prefix` is what stands in
// front of each line beneath the image directory's folder (split_target_dir).
bool plan_entries(const std::vector<std::string>& lines, const std::string& csd_dir,
                  const std::string& target_dir, std::vector<ListEntry>& entries);

// Looks at the image as it is before the first file changes and refuses the
// list (printing why, then the termination text) when an entry's file would
// lie outside the image folder `image_root` or be reached through a symbolic
// link, its own name included. The same lookup is made again, through
// descriptors, when the entry is applied.
bool entries_stay_beneath(const std::vector<ListEntry>& entries, int image_root);

}  // namespace csdkit::installer
