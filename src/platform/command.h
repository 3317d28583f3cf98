// The command interpreter: runs one command line and waits for it.
//
// There is no shell. A line is split at blanks into words (runs of blanks
// count as one; nothing is quoted or expanded). Two commands are built in and
// carried out in this process:
//   copy SOURCE DESTINATION  copies the file, replacing the destination
//                            atomically, and gives the copy the source's
//                            last-access and last-write times;
//   erase FILE               deletes the file.
// Backslashes in their arguments are directory separators. Any other first
// word names a program, which is looked up on PATH and started with the
// remaining words as its arguments; the interpreter waits for it to end.
//
// A built-in command that fails, or a program that cannot be started, prints
// one short line on standard error; nothing else is printed. Standard output
// is flushed first, so what the caller printed comes before what the command
// prints.
#pragma once

#include <string>
#include <vector>

namespace csdkit::platform {

// Splits a command line at blanks.
std::vector<std::string> split_command_line(const std::string& line);

// Runs the line; 0 when the command succeeded (for a program: it exited
// with status 0), non-zero otherwise.
int run_command(const std::string& line);

// The built-in commands by themselves. 0, or non-zero after the error line.
int copy_file(const char* source, const char* destination);
int erase_file(const char* path);

}  // namespace csdkit::platform
