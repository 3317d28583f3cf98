// The command interpreter: runs one command line and waits for it.
//
// There is no shell. A line is split at blanks into words (runs of blanks
// count as one; nothing is quoted or expanded). Two commands are built in and
// carried out in this process:
//   copy SOURCE DESTINATION  copies the regular file SOURCE (a link, pipe,
//                            device or folder is refused, never followed or
//                            read), replacing the destination atomically
//                            through the file layer (file_layer.h), and
//                            gives the copy the source's last-access and
//                            last-write times;
//   erase FILE               deletes the file.
// Backslashes in their arguments are directory separators. Any other first
// word names a program, which is looked up in the absolute entries of PATH
// only (program_search.h: never the current directory, which is the CSD's)
// and started with the remaining words as its arguments; the interpreter
// waits for it to end.
//
// A built-in command that fails, or a program that cannot be started, prints
// one short line on standard error; nothing else is printed. Standard output
// is flushed first, so what the caller printed comes before what the command
// prints.
#pragma once

#include <string>
#include <vector>

#include "platform/file_layer.h"

namespace csdkit::platform {

// Splits a command line at blanks.
std::vector<std::string> split_command_line(const std::string& line);

// Runs the line; 0 when the command succeeded (for a program: it exited
// with status 0), non-zero otherwise.
int run_command(const std::string& line);

// The built-in commands by themselves. 0, or non-zero after the error line.
int copy_file(const char* source, const char* destination);
int erase_file(const char* path);
// The built-in copy for a caller that tells the failure itself: nothing is
// printed, and `why` receives the path at fault and the reason. 0, or 1.
int copy_file(const char* source, const char* destination, std::string& why);

// The built-in copy between places already resolved (the installer resolves
// them beneath its directories). A failure is reported as the command
// reports it, naming `source_text` or `destination_text`. 0, or 1.
int copy_file_between(const Place& from, const std::string& source_text, const Place& to,
                      const std::string& destination_text);

// Prints "COMMAND: PATH: reason" on standard error; returns 1.
int report_failure(const char* command, const std::string& path, int error);

}  // namespace csdkit::platform
