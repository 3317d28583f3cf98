// csdkit expand: one SAIS60 file into its plain bytes.
//
// DST is an output file of the file layer (platform/file_layer.h): a new
// file in DST's folder, stamped with a regular SRC's times, given the old
// DST's owner and permission bits, and put in place only when the stream
// decoded completely, so a failure leaves an existing DST as it was. A DST
// that is a link has the file it names replaced, the link kept; a pipe or a
// device is written in place, unstamped; a DST that is SRC itself is refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "csdkit/sais60.h"
#include "platform/file_layer.h"
#include "tools/commands.h"

namespace csdkit::tools {

int usage_error(const char* what) {
  std::fprintf(stderr, "csdkit: %s\nTry 'csdkit --help'.\n", what);
  return 2;
}

bool parse_seed(const char* text, std::uint32_t& seed) {
  if (!text || !*text || *text == '-') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
  seed = static_cast<std::uint32_t>(v);
  return true;
}

bool parse_seed_and_files(const char* command, const std::vector<std::string>& args,
                          std::uint32_t& seed, std::vector<std::string>& files) {
  const std::string name(command);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--seed" || a.rfind("--seed=", 0) == 0) {
      const char* value =
          a == "--seed" ? (i + 1 < args.size() ? args[++i].c_str() : nullptr) : a.c_str() + 7;
      if (!value || !parse_seed(value, seed)) {
        usage_error((name + ": --seed needs a number from 0 to 4294967295").c_str());
        return false;
      }
    } else if (a == "--") {
      files.insert(files.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      usage_error((name + ": unknown option '" + a + "'").c_str());
      return false;
    } else {
      files.push_back(a);
    }
  }
  return true;
}

int run_expand(const std::vector<std::string>& args) {
  std::uint32_t seed = INSTALLER_SEED;
  std::vector<std::string> files;
  if (!parse_seed_and_files("expand", args, seed, files)) return 2;
  if (files.size() != 2) return usage_error("expand: needs SRC and DST");
  const int in = ::open(files[0].c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    std::fprintf(stderr, "csdkit: expand: %s: cannot open source: %s\n", files[0].c_str(),
                 std::strerror(errno));
    return 1;
  }
  struct stat st {};
  const bool have_status = ::fstat(in, &st) == 0;
  // A file is replaced atomically (through a link, the file it names); a
  // pipe or a device is written in place; the source itself is refused.
  platform::OutputFile out;
  if (int e = out.open(files[1], have_status ? &st : nullptr); e != 0) {
    if (e == platform::FILE_SAME_FILE)
      std::fprintf(stderr, "csdkit: expand: %s: %s\n", files[1].c_str(), platform::error_text(e));
    else
      std::fprintf(stderr, "csdkit: expand: %s: cannot create destination: %s\n", files[1].c_str(),
                   platform::error_text(e));
    ::close(in);
    return 1;
  }
  int write_errno = 0;
  ReadCallback read = [in](std::uint8_t* buffer, std::size_t size) -> long {
    ssize_t n;
    do n = ::read(in, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
  };
  WriteCallback write = [&out, &write_errno](const std::uint8_t* data, std::size_t size) {
    write_errno = out.write(data, size);
    return write_errno == 0;
  };
  Decoder decoder;
  const Error error = decoder.decode(read, write, seed);
  if (error != Error::ok) {
    ::close(in);
    if (error == Error::write_failed)
      std::fprintf(stderr, "csdkit: expand: %s: write failed: %s\n", files[1].c_str(),
                   platform::error_text(write_errno));
    else
      std::fprintf(stderr, "csdkit: expand: %s: %s\n", files[0].c_str(), decoder.error_detail());
    return 1;
  }
  // A regular source's stamps, as it shows them now that it has been read.
  if (out.replacing() && ::fstat(in, &st) == 0 && S_ISREG(st.st_mode))
    out.replacement().set_times(st.st_atim, st.st_mtim);
  ::close(in);
  if (int e = out.commit(); e != 0) {
    std::fprintf(stderr, "csdkit: expand: %s: cannot replace: %s\n", files[1].c_str(),
                 platform::error_text(e));
    return 1;
  }
  return 0;
}

}  // namespace csdkit::tools
