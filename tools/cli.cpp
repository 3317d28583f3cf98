// The option parser, the help texts and the failure lines of csdkit; see
// cli.h for the conventions they follow.
//
// Help texts are built from the command table, so an option cannot be
// accepted without being listed: each row shows the option's forms on the
// left and its help line on the right; a help text with '\n' continues on
// the next line in the same column.
#include "tools/cli.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <sstream>
#include <system_error>

#include "csdkit/sais60.h"
#include "csdkit/version.h"
#include "platform/file_layer.h"

namespace csdkit::tools {

// Rows that several commands put in their option lists. A Command's vector holds copies of them,
// so a change here reaches every command that lists the row. A '\n' in a help text continues the
// help on the next line, and append_rows indents it to the help column.
const Option kSeedOption = {"seed", 0, "seed", "N",
                            "scrambler seed, decimal or 0x hex; 0: a plain\n"
                            "stream (default: the installer's seed, which\n"
                            "every CSD file carries)"};
const Option kStdoutOption = {"stdout", 'c', "stdout", nullptr,
                              "write the result to standard output (no DST)"};
const Option kThreadsOption = {"threads", 'T', "threads", "N",
                               "decode on N threads, 1 or 2 (default: 2 on a\n"
                               "machine of two cores or more, for a stream\n"
                               "of over 16 KiB or of unknown size)"};
const Option kForceOption = {"force", 'f', "force", nullptr,
                             "read a packed stream from a terminal all the\n"
                             "same"};
// Shares the id "force" and the short name 'f' with kForceOption, so a command lists only one of
// the two. table_is_sound refuses a command that lists both, because '-f' would be declared twice.
const Option kReplaceOption = {"force", 'f', "force", nullptr,
                               "replace an existing DST; read a packed stream\n"
                               "from a terminal all the same"};

namespace {

// Begins every failure, note and usage line, and is the program name shown in every help text.
constexpr const char* kProgram = "csdkit";

// The options every command takes, after its own.
const Option kCommonOptions[] = {
    {"quiet", 'q', "quiet", nullptr, "no progress line, no 'ok' lines"},
    {"verbose", 'v', "verbose", nullptr,
     "a summary line at the end (sizes, ratio,\n"
     "speed); result codes in failure lines"},
    {"help", 'h', "help", nullptr, "show this help and exit"},
    {"version", 0, "version", nullptr, "show the version and exit"},
};

// A command's own rows come first, and find_long and find_short return the first match.
// table_is_sound refuses any clash between the two lists before a parse happens. The vector points
// into command.options and kCommonOptions, so it is valid only while the Command lives.
std::vector<const Option*> all_options(const Command& command) {
  std::vector<const Option*> all;
  for (const Option& o : command.options) all.push_back(&o);
  for (const Option& o : kCommonOptions) all.push_back(&o);
  return all;
}

// Linear search by exact long name; a row without a long name never matches.
const Option* find_long(const std::vector<const Option*>& options, std::string_view name) {
  for (const Option* o : options)
    if (o->long_name && name == o->long_name) return o;
  return nullptr;
}

// Linear search for the first row with this short name.
const Option* find_short(const std::vector<const Option*>& options, char name) {
  for (const Option* o : options)
    if (o->short_name == name) return o;
  return nullptr;
}

// "--small", or "-c" for an option without a long name.
std::string option_name(const Option& o) {
  // Falls back to the short name only when the row has no long name, so "-c" appears only for a
  // short-only row.
  return o.long_name ? std::string("--") + o.long_name : std::string("-") + o.short_name;
}

// One form of a command's operands: the options it needs, and how many
// operands it takes (SIZE_MAX: any number).
struct OperandForm {
  // Ids of the options the form names, e.g. "stdout" for a form that starts with "-c".
  std::vector<std::string> needs;
  std::size_t most = 0;
};

// Each '\n'-separated line of command.operands becomes one form. A word starting with '-' that
// names a known option adds its id to needs, and its value word is skipped if it takes one. A word
// containing "..." makes the form unbounded, and any other word counts one operand. "SRC DST\n-c
// SRC" gives {no needs, 2} and {stdout, 1}. "[LEVEL OUT]" splits into two words and counts two. A
// '-' word naming no option counts as neither.
std::vector<OperandForm> operand_forms(const Command& command,
                                       const std::vector<const Option*>& options) {
  std::vector<OperandForm> forms;
  std::istringstream lines(command.operands);
  for (std::string line; std::getline(lines, line);) {
    OperandForm form;
    std::istringstream words(line);
    for (std::string w; words >> w;) {
      if (w.size() > 1 && w[0] == '-') {
        const Option* o = w[1] == '-' ? find_long(options, w.substr(2)) : find_short(options, w[1]);
        if (o) {
          form.needs.push_back(o->id);
          if (o->argument) words >> w;  // its value, not an operand
        }
      } else if (w.find("...") != std::string::npos) {
        form.most = SIZE_MAX;
      } else if (form.most != SIZE_MAX) {
        // Words after a "..." word add nothing, since the form already takes any number.
        ++form.most;
      }
    }
    forms.push_back(std::move(form));
  }
  return forms;
}

// The most operands the command takes with the options given: the forms
// whose options are all given, or when there is none, the forms that need
// no option.
std::size_t most_operands(const Command& command, const std::vector<const Option*>& options,
                          const Invocation& inv) {
  std::size_t most = 0;
  bool optioned = false;
  const std::vector<OperandForm> forms = operand_forms(command, options);
  for (const OperandForm& f : forms) {
    // Forms that need no option are only a fallback, used below when no optioned form matched.
    if (f.needs.empty()) continue;
    bool all = true;
    for (const std::string& id : f.needs) all = all && inv.given(id);
    if (all) {
      optioned = true;
      // When several optioned forms match, the largest count wins.
      most = std::max(most, f.most);
    }
  }
  // With "SRC DST\n-c SRC", "-c a b" allows 1 operand, so the parse is refused. Plain "a b" finds
  // no optioned form, falls back here and allows 2.
  if (!optioned)
    for (const OperandForm& f : forms)
      if (f.needs.empty()) most = std::max(most, f.most);
  return most;
}

// The options of one id whose short names are digits ("-1 .. -9"), or null.
const Option* digit_option(const std::vector<const Option*>& options) {
  // Returns the first row whose short name is a digit. The parser uses it only to word the error
  // for a number-like argument.
  for (const Option* o : options)
    if (o->short_name >= '0' && o->short_name <= '9') return o;
  return nullptr;
}

// Builds labels such as "-c, --stdout", "-T, --threads N", or "    --seed N". The four spaces
// stand where "-x, " would be, so long names line up. An explicit label in the row replaces all of
// this.
std::string option_label(const Option& o) {
  if (o.label) return o.label;
  std::string label;
  if (o.short_name) label = std::string("-") + o.short_name;
  if (o.long_name) {
    if (!label.empty())
      label += ", ";
    else
      label = "    ";
    label += std::string("--") + o.long_name;
  }
  if (o.argument) label += std::string(" ") + o.argument;
  return label;
}

// Appends "  LABEL  TEXT" rows, TEXT lined up in one column.
void append_rows(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows) {
  std::size_t width = 0;
  for (const auto& [label, text] : rows) width = std::max(width, label.size());
  // Caps the help column at 24 characters, so one long label cannot push every row's text to the
  // right. Labels wider than this get their text on the next line.
  width = std::min<std::size_t>(width, 24);
  for (const auto& [label, text] : rows) {
    out += "  " + label;
    std::size_t column = label.size();
    // The label is wider than the column, so the text starts on a fresh line indented like a
    // continuation line.
    if (column > width) {
      out += "\n";
      column = 0;
      out += "  ";
    }
    std::size_t start = 0;
    for (;;) {
      std::size_t end = text.find('\n', start);
      // The pad reaches two spaces past the column. With width 14 and label "-c, --stdout" (12)
      // the pad is 4, so the text starts at 2+12+4 = 18. Continuation lines start at 2+0+16, the
      // same place. column never exceeds width here, so the subtraction cannot wrap.
      out += std::string(width - column + 2, ' ') + text.substr(start, end - start) + "\n";
      if (end == std::string::npos) break;
      start = end + 1;
      column = 0;
      out += "  ";
    }
  }
}

// Checks the command table once at start: every option listed, no name twice.
bool table_is_sound(const std::vector<const Command*>& commands) {
  std::set<std::string> command_names;
  for (const Command* c : commands) {
    // Command names must be unique, since run_program's lookup takes the first command of a name.
    if (!command_names.insert(c->name).second) {
      std::fprintf(stderr, "%s: internal error: command '%s' is listed twice\n", kProgram, c->name);
      return false;
    }
    std::set<std::string> names;
    const Option* previous = nullptr;
    // Each command is checked with the common options appended. A command row reusing -q, -h, -v,
    // --help, --version, --quiet or --verbose is therefore refused as declared twice.
    for (const Option* o : all_options(*c)) {
      // Only a help-less row with no row before it is refused. A later help-less row is taken as
      // covered by the row before it, and command_help leaves it out of the option list.
      if (!o->help && !previous) {
        std::fprintf(stderr, "%s: internal error: %s: option '%s' has no help line\n", kProgram,
                     c->name, o->id);
        return false;
      }
      previous = o;
      // Both forms go into one set, the short form bare ("c") and the long form with "--", so a
      // short and a long name cannot collide. An empty form means the row lacks that name and is
      // not checked.
      std::string forms[2] = {o->short_name ? std::string(1, o->short_name) : "",
                              o->long_name ? std::string("--") + o->long_name : ""};
      for (const std::string& f : forms)
        if (!f.empty() && !names.insert(f).second) {
          std::fprintf(stderr, "%s: internal error: %s: option '%s' is declared twice\n", kProgram,
                       c->name, f.c_str());
          return false;
        }
    }
  }
  return true;
}

}  // namespace

// Builds "csdkit: COMMAND: FILE: WHAT: REASON", dropping the FILE part when file is empty and the
// ": " before REASON when what is empty. So failure("", "out of memory") prints "csdkit: apply:
// out of memory".
void Messages::failure(std::string_view file, std::string_view what, int error_number,
                       int code) const {
  std::string line = std::string(kProgram) + ": " + command_ + ": ";
  if (!file.empty()) line.append(file).append(": ");
  line.append(what);
  if (error_number != 0) {
    if (!what.empty()) line += ": ";
    line += platform::error_text(error_number);
  }
  if (verbose_ && code >= 0) line += " (result " + std::to_string(code) + ")";
  line += "\n";
  // Flushes standard output first, so lines already printed there come before this one when both
  // streams go to the same terminal or file.
  std::fflush(stdout);
  std::fputs(line.c_str(), stderr);
}

// Uses the same prefix as failure, with no file, system reason or result code.
void Messages::note(std::string_view text) const {
  std::string line = std::string(kProgram) + ": " + command_ + ": ";
  line.append(text).append("\n");
  std::fputs(line.c_str(), stderr);
}

// With an empty command, as in run_program's top-level Messages, the line has no command part and
// points to 'csdkit help'. Otherwise it reads e.g. "csdkit: apply: needs CSD_DIR and IMAGE_DIR"
// and then "Try 'csdkit help apply' ...". Returning kExitUsage lets callers write return
// messages.usage_error(...).
int Messages::usage_error(std::string_view what) const {
  std::string line = std::string(kProgram) + ": ";
  if (!command_.empty()) line += command_ + ": ";
  line.append(what).append("\n");
  line += std::string("Try '") + kProgram + " help" + (command_.empty() ? "" : " " + command_) +
          "' for more information.\n";
  std::fputs(line.c_str(), stderr);
  return kExitUsage;
}

std::string input_name(const std::string& path) {
  // Only the exact path "-" is renamed; any other text, empty included, is shown as given.
  return path == "-" ? "standard input" : path;
}

std::string output_name(const std::string& path) {
  return path == "-" ? "standard output" : path;
}

// Linear scan over every occurrence parse_command_line recorded.
bool Invocation::given(std::string_view id) const {
  for (const auto& [key, value] : given_)
    if (key == id) return true;
  return false;
}

std::optional<std::string> Invocation::value(std::string_view id) const {
  // Scans to the end so the last occurrence wins: "--seed 1 --seed 2" gives "2". A flag without a
  // fixed value records an empty string, so value() of such a flag is "" rather than no value.
  std::optional<std::string> last;
  for (const auto& [key, value] : given_)
    if (key == id) last = value;
  return last;
}

bool Invocation::threads(int& threads) const {
  threads = 0;
  std::optional<std::string> text = value("threads");
  if (!text) return true;
  // Only the exact texts "1" and "2" are taken, so "01" is refused.
  if (*text != "1" && *text != "2") {
    messages.usage_error("--threads needs 1 or 2, not '" + *text + "'");
    return false;
  }
  threads = *text == "1" ? 1 : 2;
  return true;
}

bool Invocation::seed(std::uint32_t& seed) const {
  // An absent --seed keeps the installer's seed, while an explicit "0" gives seed 0.
  seed = INSTALLER_SEED;
  std::optional<std::string> text = value("seed");
  if (!text) return true;
  const char* s = text->c_str();
  errno = 0;
  char* end = nullptr;
  // A leading sign is refused before strtoull is called, and an empty text skips the call as well.
  // Either way end stays null, which the check below treats as an error. Base 0 lets a "0x" prefix
  // be read as hex.
  unsigned long long v = *s && *s != '-' && *s != '+' ? std::strtoull(s, &end, 0) : 0;
  // The whole text must be consumed with no range error, and the value must fit 32 bits. So
  // "4294967296" and "0x100000000" are refused, while "0xFFFFFFFF" gives 4294967295.
  if (!end || errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) {
    messages.usage_error(
        "--seed needs a number from 0 to 4294967295 (or 0x0 to 0xFFFFFFFF), not '" + *text + "'");
    return false;
  }
  seed = static_cast<std::uint32_t>(v);
  return true;
}

int parse_command_line(const Command& command, const std::vector<std::string>& args,
                       Invocation& out) {
  const std::vector<const Option*> options = all_options(command);
  const Messages& messages = out.messages;
  // Records one occurrence; --help and --version end the parse at once.
  auto take = [&](const Option& o, std::string value) -> int {
    // Returns -1 to go on, or an exit status of 0 or more that the caller returns at once. --help
    // and --version are matched by id and print as soon as they are reached, before any later
    // argument is checked.
    if (std::strcmp(o.id, "help") == 0) {
      std::fputs(command_help(command).c_str(), stdout);
      return kExitSuccess;
    }
    if (std::strcmp(o.id, "version") == 0) {
      std::fputs(version_text().c_str(), stdout);
      return kExitSuccess;
    }
    // A row with a fixed value records that value in place of the empty flag value. So "-6 -9"
    // under one id leaves "9" as the last value.
    if (o.fixed) value = o.fixed;
    // For an exclusive row, an earlier occurrence of the same id is a conflict only when its value
    // differs and is some row's fixed value. "--small --large" is refused, and "--small --small"
    // passes because the values are equal.
    if (o.exclusive)
      for (const auto& [id, earlier] : out.given_)
        if (id == o.id && earlier != value)
          for (const Option* other : options)
            if (other->id == id && other->fixed && earlier == other->fixed)
              return messages.usage_error("'" + option_name(*other) + "' and '" + option_name(o) +
                                          "' exclude each other");
    out.given_.emplace_back(o.id, std::move(value));
    return -1;
  };

  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Anything after "--", a lone "-", the empty string and any word not starting with '-' is an
    // operand, so operands and options may be mixed.
    if (options_done || a.size() < 2 || a[0] != '-') {
      out.operands.push_back(a);
    } else if (a == "--") {
      options_done = true;
    } else if (a[1] == '-') {
      const std::size_t eq = a.find('=');
      // "--seed=5" splits into the name "seed" and the value "5". Without '=', the name is
      // everything after "--".
      const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const Option* found = find_long(options, name);
      if (!found) return messages.usage_error("unknown option '--" + name + "'");
      std::string value;
      if (found->argument) {
        if (eq != std::string::npos) {
          value = a.substr(eq + 1);
        } else if (i + 1 < args.size()) {
          // The next argument is taken as the value even when it starts with '-'; "--seed -1"
          // gives seed() the text "-1", which it then refuses.
          value = args[++i];
        } else {
          return messages.usage_error("option '--" + name + "' needs a value (" + found->argument +
                                      ")");
        }
      } else if (eq != std::string::npos) {
        // "--stdout=x" is refused rather than dropping x.
        return messages.usage_error("option '--" + name + "' takes no value");
      }
      if (int status = take(*found, value); status >= 0) return status;
    } else {
      // A number ("-10", "-0") is one option or none, never a cluster.
      const bool number = a.find_first_not_of("0123456789", 1) == std::string::npos;
      const Option* digits = number ? digit_option(options) : nullptr;
      // When a digit row exists, "-10" is refused as a whole instead of being read as the cluster
      // -1 -0. A single digit with no row of its own is also refused, and the line names the digit
      // row's id and label.
      if (digits && (a.size() > 2 || !find_short(options, a[1])))
        return messages.usage_error("unknown option '" + a + "': the " + digits->id +
                                    " is one of " + option_label(*digits));
      for (std::size_t k = 1; k < a.size(); ++k) {
        const Option* found = find_short(options, a[k]);
        if (!found) return messages.usage_error("unknown option '-" + std::string(1, a[k]) + "'");
        std::string value;
        if (found->argument) {
          if (k + 1 < a.size()) {
            value = a.substr(k + 1);
          } else if (i + 1 < args.size()) {
            value = args[++i];
          } else {
            return messages.usage_error("option '-" + std::string(1, a[k]) + "' needs a value (" +
                                        found->argument + ")");
          }
          // A value-taking short option ends its cluster: "-cT2" records -c, then -T with "2".
          // Setting k to the size stops the loop.
          k = a.size();
        }
        if (int status = take(*found, value); status >= 0) return status;
      }
    }
  }
  // Counted only after the whole line is read, so an option given after the operands still chooses
  // the operand form.
  const std::size_t most = most_operands(command, options, out);
  if (out.operands.size() > most) {
    std::string extra;
    for (std::size_t i = most; i < out.operands.size(); ++i)
      extra += (i > most ? ", '" : "'") + out.operands[i] + "'";
    return messages.usage_error("too many arguments: " + extra);
  }
  // Copied out only after a successful parse; each command decides what quiet and verbose together
  // mean.
  out.quiet = out.given("quiet");
  out.verbose = out.given("verbose");
  // From here on, failure lines carry " (result N)" for codes of 0 or more.
  out.messages.set_verbose(out.verbose);
  return -1;
}

std::string command_help(const Command& command) {
  std::string out;
  std::string forms = command.operands;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    std::size_t end = forms.find('\n', start);
    // One usage line per operand form, the later ones indented under "usage: ": "usage: csdkit
    // NAME [OPTIONS] SRC DST", then "       csdkit NAME [OPTIONS] -c SRC".
    out += std::string(first ? "usage: " : "       ") + kProgram + " " + command.name +
           " [OPTIONS] " + forms.substr(start, end - start) + "\n";
    first = false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  out += "\n";
  std::string summary = command.summary;
  // Capitalises a lowercase ASCII first letter and adds a period, so the table's summary reads as
  // a sentence here while program_help shows it unchanged.
  if (!summary.empty() && summary[0] >= 'a' && summary[0] <= 'z') summary[0] -= 'a' - 'A';
  out += summary + ".\n\n";
  if (command.description && *command.description) {
    out += command.description;
    out += "\n";
  }
  out += "options:\n";
  std::vector<std::pair<std::string, std::string>> rows;
  for (const Option* o : all_options(command))
    if (o->help) rows.emplace_back(option_label(*o), o->help);
  append_rows(out, rows);
  out +=
      "\nA file named '-' is standard input (or standard output for a destination).\n"
      "Exit status: 0 success, 1 failure, 2 wrong command line.\n";
  return out;
}

std::string program_help(const std::vector<const Command*>& commands) {
  std::string out = std::string("usage: ") + kProgram + " COMMAND [OPTIONS] [FILE...]\n" +
                    "       " + kProgram + " help COMMAND\n\n" +
                    "Packs, expands and checks the SAIS60 files of a Corrective Service Diskette\n"
                    "(the installer that applies one is csdinstall).\n\ncommands:\n";
  std::vector<std::pair<std::string, std::string>> rows;
  for (const Command* c : commands) rows.emplace_back(c->name, c->summary);
  // The built-in help command is listed last, after the table's commands in table order.
  rows.emplace_back("help", "show the usage and options of a command");
  append_rows(out, rows);
  out += std::string("\n") +
         "Every command takes -h/--help, --version, -q/--quiet and -v/--verbose;\n" + "'" +
         kProgram + " help COMMAND' shows its options. A file named '-' is standard\n" +
         "input (or standard output for a destination); '--' ends the options.\n" +
         "Exit status: 0 success, 1 failure, 2 wrong command line.\n";
  return out;
}

std::string version_text() {
  return std::string(kProgram) + " " + CSDKIT_VERSION_STRING + "\n";
}

int run_program(const std::vector<const Command*>& commands, int argc, char** argv) {
  // A malformed table ends the program before any argument is read, with a status apart from 0, 1
  // and 2.
  if (!table_is_sound(commands)) return 70;
  // Has no command name, so its lines read "csdkit: ..." and point to 'csdkit help'.
  const Messages top("");
  if (argc < 2) return top.usage_error("no command given");
  const std::string name = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  auto find = [&](const std::string& n) -> const Command* {
    for (const Command* c : commands)
      if (n == c->name) return c;
    return nullptr;
  };
  // -h, --help and a bare "help" print the program help. --version is the only other option
  // understood before a command name.
  if (name == "-h" || name == "--help" || (name == "help" && args.empty())) {
    std::fputs(program_help(commands).c_str(), stdout);
    return kExitSuccess;
  }
  if (name == "--version") {
    std::fputs(version_text().c_str(), stdout);
    return kExitSuccess;
  }
  if (name == "help") {
    if (args.size() > 1) return top.usage_error("help: too many arguments: '" + args[1] + "'");
    // args is not empty here, because "help" with no operand returned above. "csdkit help help"
    // shows the program help.
    if (args[0] == "help") {
      std::fputs(program_help(commands).c_str(), stdout);
      return kExitSuccess;
    }
    const Command* c = find(args[0]);
    if (!c) return top.usage_error("help: unknown command '" + args[0] + "'");
    std::fputs(command_help(*c).c_str(), stdout);
    return kExitSuccess;
  }
  const Command* command = find(name);
  if (!command) {
    // A first word that looks like an option gets its own line, since options are read only after
    // the command name.
    if (name.size() > 1 && name[0] == '-')
      return top.usage_error("'" + name + "' is not a command; options follow the command");
    return top.usage_error("unknown command '" + name + "'");
  }
  Invocation invocation(*command);
  // A status of 0 or more means help, the version or a usage error was already printed; -1 runs
  // the command.
  if (int status = parse_command_line(*command, args, invocation); status >= 0) return status;
  // Memory or threads that run out end the command with one line, once
  // its destinations' temporaries have been dropped on the way out.
  try {
    return command->run(invocation);
  } catch (const std::bad_alloc&) {
    // Uses the invocation's Messages, so the line names the command and follows the parsed -v.
    invocation.messages.failure("", "out of memory");
  } catch (const std::system_error& e) {
    // A thread that cannot start surfaces as std::system_error. Its code's value is passed as the
    // errno number for the system text.
    invocation.messages.failure("", "cannot start a thread", e.code().value());
  }
  return kExitFailure;
}

}  // namespace csdkit::tools
