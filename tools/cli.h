// The command line of csdkit: one table of subcommands, one option parser
// for all of them, their help texts, and the one way failures are worded.
//
// Every subcommand is a Command: its name, its operands, a one-line
// summary, a paragraph of description, the options it takes, and the
// function that runs it. The parser knows nothing about any command; it
// reads the options a command declares plus the ones every command shares
// (-h/--help, --version, -q/--quiet, -v/--verbose) and hands the command an
// Invocation: the options given, in order, and the operands.
//
// Parsing follows the usual conventions of file tools:
//   - options and operands may be mixed; "--" ends the options, and every
//     argument after it is an operand, even one that starts with '-';
//   - "-" alone is an operand (standard input or output);
//   - long options take their value as "--seed=N" or "--seed N";
//   - short options cluster ("-cf9"); one that takes a value takes the rest
//     of its cluster or the next argument ("-sN", "-s N");
//   - --help and --version stop the parse where they stand and print the
//     command's usage or the version (exit status 0); an unknown option, a
//     missing value, two exclusive options, or more operands than any form
//     of the command's operands takes is a usage error (exit status 2) whose
//     line names the command and points to 'csdkit help COMMAND'.
//   - the operand forms ("SRC DST\n-c SRC") tell the most operands: a form
//     that names options ("-c SRC") counts when those options are given,
//     the others when none of those is; "FILE..." takes any number, and
//     "[LEVEL OUT]" counts as two.
//
// To add a command:
//   1. Write tools/cmd_NAME.cpp with `int run_NAME(Invocation&)` and a
//      `const Command& NAME_command()` that describes it: operands,
//      summary, description, and its options (reuse kSeedOption, kStdoutOption,
//      kForceOption and kReplaceOption where they mean the same thing; give each new option
//      an id that the command looks it up by, and a help line: the program
//      refuses to start with an option that has none, or with two options
//      of one command that share a name).
//   2. Declare NAME_command() in tools/commands.h and add it to the table in
//      tools/csdkit.cpp, in the order `csdkit --help` should list it.
//   3. Report failures through Invocation::messages (one line each, naming
//      the file at fault and the system's reason) and return kExitFailure, or
//      return usage_error() for a wrong command line.
//   4. Describe it in man/csdkit.1 (the tests check that every option shown
//      by `csdkit help NAME` appears there) and add rows for it to the table
//      of command-line cases in tests/cli_cases_test.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace csdkit::tools {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct Option {
  const char* id;               // what the command looks the option up by
  char short_name;              // 0 when it has none
  const char* long_name;        // nullptr when it has none
  const char* argument;         // name of its value in the help ("N"); nullptr for a flag
  const char* help;             // one line; nullptr when the row before it covers it
  const char* label = nullptr;  // the help's left column, when not "-x, --long ARG"
  const char* fixed = nullptr;  // the value a flag stands for (-6 is level "6")
  // Rows of one id whose flags contradict each other (--small, --large):
  // two of them on one command line are a usage error. Otherwise the last
  // one given counts (-6 -9 is level 9).
  bool exclusive = false;
};

class Invocation;

struct Command {
  const char* name;
  const char* operands;     // "SRC DST"; more forms separated by '\n'
  const char* summary;      // one line, for `csdkit --help`
  const char* description;  // paragraphs for `csdkit help NAME`
  std::vector<Option> options;
  int (*run)(Invocation&);
};

// Options that several commands share, with one meaning and one help line.
extern const Option kSeedOption;
extern const Option kStdoutOption;
extern const Option kForceOption;    // inspect, verify
extern const Option kReplaceOption;  // expand: -f, with DST too
extern const Option kThreadsOption;

// Writes a command's failure lines on standard error:
//   csdkit: COMMAND: FILE: WHAT: REASON
// FILE is the file at fault ("standard input"/"standard output" for "-"),
// REASON the system's text for an errno value. The library's numeric result
// codes are appended as " (result N)" only in verbose mode.
class Messages {
 public:
  explicit Messages(std::string command) : command_(std::move(command)) {}
  void set_verbose(bool verbose) { verbose_ = verbose; }
  bool verbose() const { return verbose_; }

  // One failure line. `what` may be empty (the reason alone says it), and
  // so may `reason`; error_number 0 gives no system text, code < 0 no result.
  void failure(std::string_view file, std::string_view what, int error_number = 0,
               int code = -1) const;
  // A line of information on standard error ("csdkit: COMMAND: TEXT").
  void note(std::string_view text) const;
  // A usage error: the line, a pointer to the command's help; returns 2.
  int usage_error(std::string_view what) const;

 private:
  std::string command_;
  bool verbose_ = false;
};

// How a path given on the command line is named in messages.
std::string input_name(const std::string& path);
std::string output_name(const std::string& path);

// The parsed command line of one command.
class Invocation {
 public:
  explicit Invocation(const Command& command) : messages(command.name), command_(command) {}

  const Command& command() const { return command_; }
  // True when the option was given at least once.
  bool given(std::string_view id) const;
  // The value of the option's last occurrence.
  std::optional<std::string> value(std::string_view id) const;

  std::vector<std::string> operands;
  bool quiet = false;
  bool verbose = false;
  Messages messages;

  // Reads --seed (the installer's seed when absent). False after printing
  // the usage error for a bad value.
  bool seed(std::uint32_t& seed) const;
  // --threads: 1 or 2, 0 when not given (the command decides). False after
  // the usage error.
  bool threads(int& threads) const;

 private:
  friend int parse_command_line(const Command&, const std::vector<std::string>&, Invocation&);
  const Command& command_;
  std::vector<std::pair<std::string, std::string>> given_;  // (id, value) in order
};

// Parses `args` (the arguments after the command's name) for `command`.
// Returns -1 when the command should run, else the exit status to end with
// (0 after printing --help or --version, 2 after a usage error).
int parse_command_line(const Command& command, const std::vector<std::string>& args,
                       Invocation& out);

// The help of one command, and of the whole program.
std::string command_help(const Command& command);
std::string program_help(const std::vector<const Command*>& commands);
std::string version_text();

// Runs the program: argv[1] names the command (or help, --help, --version).
int run_program(const std::vector<const Command*>& commands, int argc, char** argv);

}  // namespace csdkit::tools
