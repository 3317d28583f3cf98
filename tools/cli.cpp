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
#include <set>

#include "csdkit/sais60.h"
#include "csdkit/version.h"
#include "platform/file_layer.h"

namespace csdkit::tools {

const OptionSpec kSeedOption = {"seed", 0, "seed", "N",
                                "scrambler seed, decimal or 0x hex; 0: a plain\n"
                                "stream (default: the installer's seed, which\n"
                                "every CSD file carries)"};
const OptionSpec kStdoutOption = {"stdout", 'c', "stdout", nullptr,
                                  "write the result to standard output (no DST)"};
const OptionSpec kThreadsOption = {"threads", 'T', "threads", "N",
                                   "decode on N threads, 1 or 2 (default: 2 on a\n"
                                   "machine of two cores or more, for a stream\n"
                                   "of over 16 KiB or of unknown size)"};
const OptionSpec kForceOption = {"force", 'f', "force", nullptr,
                                 "read or write a packed stream from or to a\n"
                                 "terminal all the same"};

namespace {

constexpr const char* kProgram = "csdkit";

// The options every command takes, after its own.
const OptionSpec kCommonOptions[] = {
    {"quiet", 'q', "quiet", nullptr, "no progress line, no 'ok' lines"},
    {"verbose", 'v', "verbose", nullptr,
     "a summary line at the end (sizes, ratio,\n"
     "speed); result codes in failure lines"},
    {"help", 'h', "help", nullptr, "show this help and exit"},
    {"version", 0, "version", nullptr, "show the version and exit"},
};

std::vector<const OptionSpec*> all_options(const CommandSpec& command) {
  std::vector<const OptionSpec*> all;
  for (const OptionSpec& o : command.options) all.push_back(&o);
  for (const OptionSpec& o : kCommonOptions) all.push_back(&o);
  return all;
}

std::string option_label(const OptionSpec& o) {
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
  width = std::min<std::size_t>(width, 24);
  for (const auto& [label, text] : rows) {
    out += "  " + label;
    std::size_t column = label.size();
    if (column > width) {
      out += "\n";
      column = 0;
      out += "  ";
    }
    std::size_t start = 0;
    for (;;) {
      std::size_t end = text.find('\n', start);
      out += std::string(width - column + 2, ' ') + text.substr(start, end - start) + "\n";
      if (end == std::string::npos) break;
      start = end + 1;
      column = 0;
      out += "  ";
    }
  }
}

// Checks the command table once at start: every option listed, no name twice.
bool table_is_sound(const std::vector<const CommandSpec*>& commands) {
  std::set<std::string> command_names;
  for (const CommandSpec* c : commands) {
    if (!command_names.insert(c->name).second) {
      std::fprintf(stderr, "%s: internal error: command '%s' is listed twice\n", kProgram, c->name);
      return false;
    }
    std::set<std::string> names;
    const OptionSpec* previous = nullptr;
    for (const OptionSpec* o : all_options(*c)) {
      if (!o->help && !previous) {
        std::fprintf(stderr, "%s: internal error: %s: option '%s' has no help line\n", kProgram,
                     c->name, o->id);
        return false;
      }
      previous = o;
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
  std::fflush(stdout);
  std::fputs(line.c_str(), stderr);
}

void Messages::note(std::string_view text) const {
  std::string line = std::string(kProgram) + ": " + command_ + ": ";
  line.append(text).append("\n");
  std::fputs(line.c_str(), stderr);
}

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
  return path == "-" ? "standard input" : path;
}

std::string output_name(const std::string& path) {
  return path == "-" ? "standard output" : path;
}

bool Invocation::given(std::string_view id) const {
  for (const auto& [key, value] : given_)
    if (key == id) return true;
  return false;
}

std::optional<std::string> Invocation::value(std::string_view id) const {
  std::optional<std::string> last;
  for (const auto& [key, value] : given_)
    if (key == id) last = value;
  return last;
}

bool Invocation::threads(int& threads) const {
  threads = 0;
  std::optional<std::string> text = value("threads");
  if (!text) return true;
  if (*text != "1" && *text != "2") {
    messages.usage_error("--threads needs 1 or 2, not '" + *text + "'");
    return false;
  }
  threads = *text == "1" ? 1 : 2;
  return true;
}

bool Invocation::seed(std::uint32_t& seed) const {
  seed = INSTALLER_SEED;
  std::optional<std::string> text = value("seed");
  if (!text) return true;
  const char* s = text->c_str();
  errno = 0;
  char* end = nullptr;
  unsigned long long v = *s && *s != '-' && *s != '+' ? std::strtoull(s, &end, 0) : 0;
  if (!end || errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) {
    messages.usage_error(
        "--seed needs a number from 0 to 4294967295 (or 0x0 to 0xFFFFFFFF), not '" + *text + "'");
    return false;
  }
  seed = static_cast<std::uint32_t>(v);
  return true;
}

int parse_command_line(const CommandSpec& command, const std::vector<std::string>& args,
                       Invocation& out) {
  const std::vector<const OptionSpec*> options = all_options(command);
  const Messages& messages = out.messages;
  // Records one occurrence; --help and --version end the parse at once.
  auto take = [&](const OptionSpec& o, std::string value) -> int {
    if (std::strcmp(o.id, "help") == 0) {
      std::fputs(command_help(command).c_str(), stdout);
      return kExitSuccess;
    }
    if (std::strcmp(o.id, "version") == 0) {
      std::fputs(version_text().c_str(), stdout);
      return kExitSuccess;
    }
    if (o.fixed) value = o.fixed;
    out.given_.emplace_back(o.id, std::move(value));
    return -1;
  };

  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_done || a.size() < 2 || a[0] != '-') {
      out.operands.push_back(a);
    } else if (a == "--") {
      options_done = true;
    } else if (a[1] == '-') {
      const std::size_t eq = a.find('=');
      const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const OptionSpec* found = nullptr;
      for (const OptionSpec* o : options)
        if (o->long_name && name == o->long_name) found = o;
      if (!found) return messages.usage_error("unknown option '--" + name + "'");
      std::string value;
      if (found->argument) {
        if (eq != std::string::npos) {
          value = a.substr(eq + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return messages.usage_error("option '--" + name + "' needs a value (" + found->argument +
                                      ")");
        }
      } else if (eq != std::string::npos) {
        return messages.usage_error("option '--" + name + "' takes no value");
      }
      if (int status = take(*found, value); status >= 0) return status;
    } else {
      for (std::size_t k = 1; k < a.size(); ++k) {
        const OptionSpec* found = nullptr;
        for (const OptionSpec* o : options)
          if (o->short_name == a[k]) found = o;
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
          k = a.size();
        }
        if (int status = take(*found, value); status >= 0) return status;
      }
    }
  }
  out.quiet = out.given("quiet");
  out.verbose = out.given("verbose");
  out.messages.set_verbose(out.verbose);
  return -1;
}

std::string command_help(const CommandSpec& command) {
  std::string out;
  std::string forms = command.operands;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    std::size_t end = forms.find('\n', start);
    out += std::string(first ? "usage: " : "       ") + kProgram + " " + command.name +
           " [OPTIONS] " + forms.substr(start, end - start) + "\n";
    first = false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  out += "\n";
  std::string summary = command.summary;
  if (!summary.empty() && summary[0] >= 'a' && summary[0] <= 'z') summary[0] -= 'a' - 'A';
  out += summary + ".\n\n";
  if (command.description && *command.description) {
    out += command.description;
    out += "\n";
  }
  out += "options:\n";
  std::vector<std::pair<std::string, std::string>> rows;
  for (const OptionSpec* o : all_options(command))
    if (o->help) rows.emplace_back(option_label(*o), o->help);
  append_rows(out, rows);
  out +=
      "\nA file named '-' is standard input (or standard output for a destination).\n"
      "Exit status: 0 success, 1 failure, 2 wrong command line.\n";
  return out;
}

std::string program_help(const std::vector<const CommandSpec*>& commands) {
  std::string out = std::string("usage: ") + kProgram + " COMMAND [OPTIONS] [FILE...]\n" +
                    "       " + kProgram + " help COMMAND\n\n" +
                    "Packs, expands and checks the SAIS60 files of a Corrective Service Diskette\n"
                    "(the installer that applies one is csdinstall).\n\ncommands:\n";
  std::vector<std::pair<std::string, std::string>> rows;
  for (const CommandSpec* c : commands) rows.emplace_back(c->name, c->summary);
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

int run_program(const std::vector<const CommandSpec*>& commands, int argc, char** argv) {
  if (!table_is_sound(commands)) return 70;
  const Messages top("");
  if (argc < 2) return top.usage_error("no command given");
  const std::string name = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  auto find = [&](const std::string& n) -> const CommandSpec* {
    for (const CommandSpec* c : commands)
      if (n == c->name) return c;
    return nullptr;
  };
  if (name == "-h" || name == "--help" || (name == "help" && args.empty())) {
    std::fputs(program_help(commands).c_str(), stdout);
    return kExitSuccess;
  }
  if (name == "--version") {
    std::fputs(version_text().c_str(), stdout);
    return kExitSuccess;
  }
  if (name == "help") {
    if (args.size() > 1) return top.usage_error("help: names one command");
    if (args[0] == "help") {
      std::fputs(program_help(commands).c_str(), stdout);
      return kExitSuccess;
    }
    const CommandSpec* c = find(args[0]);
    if (!c) return top.usage_error("help: unknown command '" + args[0] + "'");
    std::fputs(command_help(*c).c_str(), stdout);
    return kExitSuccess;
  }
  const CommandSpec* command = find(name);
  if (!command) {
    if (name.size() > 1 && name[0] == '-')
      return top.usage_error("'" + name + "' is not a command; options follow the command");
    return top.usage_error("unknown command '" + name + "'");
  }
  Invocation invocation(*command);
  if (int status = parse_command_line(*command, args, invocation); status >= 0) return status;
  return command->run(invocation);
}

}  // namespace csdkit::tools
