// csdkit pack: a file (or standard input) into one SAIS60 file.
//
//   csdkit pack [--seed N] [--small | --large] [-1 .. -9] [--stats] SRC DST
//
// --stats prints one line to stderr: the set used and the tokens written.
// SRC "-" reads standard input, DST "-" writes standard output. Any other
// DST is an output file of the file layer (platform/file_layer.h): replaced
// atomically only once the stream is complete, so a failed pack leaves no
// partial file behind, and given a regular source's times and permission
// bits; a DST that is SRC itself is refused. Progress goes to stderr only when stderr is a terminal
// and the input is larger than a few MB.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "csdkit/pack.h"
#include "csdkit/sais60.h"
#include "platform/file_layer.h"
#include "tools/commands.h"

namespace csdkit::tools {

namespace {

constexpr std::uint64_t kProgressThreshold = 4u << 20;

long read_fd(int fd, std::uint8_t* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

bool write_fd(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int fail(const std::string& path, const char* why) {
  std::fprintf(stderr, "csdkit: pack: %s: %s\n", path.c_str(), why);
  return 1;
}

}  // namespace

int run_pack(const std::vector<std::string>& args) {
  PackOptions options;
  std::uint32_t seed = INSTALLER_SEED;
  std::vector<std::string> files;
  bool options_done = false;
  bool print_stats = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_done || a == "-" || a.empty() || a[0] != '-') {
      files.push_back(a);
    } else if (a == "--") {
      options_done = true;
    } else if (a == "--seed" || a.rfind("--seed=", 0) == 0) {
      const char* value = nullptr;
      if (a == "--seed") {
        if (i + 1 < args.size()) value = args[++i].c_str();
      } else {
        value = a.c_str() + 7;
      }
      if (!value || !parse_seed(value, seed))
        return usage_error("pack: --seed needs a number from 0 to 4294967295");
    } else if (a == "--stats") {
      print_stats = true;
    } else if (a == "--small") {
      options.set = PACK_SET_SMALL;
    } else if (a == "--large") {
      options.set = PACK_SET_LARGE;
    } else if (a.size() == 2 && a[1] >= '1' && a[1] <= '9') {
      options.level = a[1] - '0';
    } else {
      return usage_error(("pack: unknown option '" + a + "'").c_str());
    }
  }
  if (files.size() != 2) return usage_error("pack: needs SRC and DST");
  const std::string& source = files[0];
  const std::string& destination = files[1];

  int in = STDIN_FILENO;
  if (source != "-") {
    in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(source, std::strerror(errno));
  }
  struct stat st {};
  const bool have_status = ::fstat(in, &st) == 0;
  const std::uint64_t known_size =
      have_status && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;

  // A file is replaced atomically (through a link, the file it names); a
  // pipe or a device is written in place; the source itself is refused. The
  // packed file keeps a regular source's times and permission bits.
  platform::OutputFile output;
  const bool to_stdout = destination == "-";
  if (!to_stdout) {
    if (int e = output.open(destination, have_status ? &st : nullptr); e != 0) {
      if (in != STDIN_FILENO) ::close(in);
      return fail(destination, platform::error_text(e));
    }
    if (output.replacing() && have_status && S_ISREG(st.st_mode)) {
      output.replacement().set_times(st.st_atim, st.st_mtim);
      output.replacement().set_mode(st.st_mode);
    }
  }
  const int out = to_stdout ? STDOUT_FILENO : output.fd();

  int read_errno = 0;
  int write_errno = 0;
  PackRead read = [&](std::uint8_t* buffer, std::size_t size) {
    long n = read_fd(in, buffer, size);
    if (n < 0) read_errno = errno;
    return n;
  };
  PackWrite write = [&](const std::uint8_t* data, std::size_t size) {
    if (!to_stdout) {
      write_errno = output.write(data, size);
      return write_errno == 0;
    }
    bool ok = write_fd(out, data, size);
    if (!ok) write_errno = errno;
    return ok;
  };
  bool shown = false;
  if (::isatty(STDERR_FILENO)) {
    options.progress = [&](std::uint64_t done) {
      if (known_size ? known_size < kProgressThreshold : done < kProgressThreshold) return;
      if (known_size)
        std::fprintf(stderr, "\rcsdkit: pack: %s: %3d%%", source.c_str(),
                     static_cast<int>(done * 100 / known_size));
      else
        std::fprintf(stderr, "\rcsdkit: pack: %s: %llu MB", source.c_str(),
                     static_cast<unsigned long long>(done >> 20));
      shown = true;
    };
  }

  PackStats stats;
  const Error result = pack_stream(read, write, seed, options, &stats);
  if (shown) std::fputc('\n', stderr);
  if (in != STDIN_FILENO) ::close(in);
  if (result == Error::read_failed)
    return fail(source, read_errno ? std::strerror(read_errno) : error_name(result));
  if (result == Error::write_failed)
    return fail(destination, write_errno ? platform::error_text(write_errno) : error_name(result));
  if (result != Error::ok) return fail(source, error_name(result));
  if (!to_stdout) {
    if (int e = output.commit(); e != 0) return fail(destination, platform::error_text(e));
  }
  if (print_stats)
    std::fprintf(stderr,
                 "csdkit: pack: %s: %llu -> %llu bytes, %s set, %llu literals, %llu matches, "
                 "%llu phrases, %llu pairs, %llu resets, %llu stored blocks (%llu bytes)\n",
                 source.c_str(), static_cast<unsigned long long>(stats.input_bytes),
                 static_cast<unsigned long long>(stats.output_bytes),
                 stats.set == PACK_SET_SMALL ? "small" : "large",
                 static_cast<unsigned long long>(stats.literals),
                 static_cast<unsigned long long>(stats.matches),
                 static_cast<unsigned long long>(stats.phrases),
                 static_cast<unsigned long long>(stats.pairs),
                 static_cast<unsigned long long>(stats.resets),
                 static_cast<unsigned long long>(stats.stored_blocks),
                 static_cast<unsigned long long>(stats.stored_bytes));
  return 0;
}

}  // namespace csdkit::tools
