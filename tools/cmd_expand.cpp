// csdkit expand: one SAIS60 file into its plain bytes.
//
// DST is written as a temporary file in DST's folder, stamped with SRC's
// times, and renamed over DST only when the stream decoded completely: a
// failure leaves an existing DST as it was (and expanding a file onto
// itself is safe). A DST that is a pipe, a device or a link is written in
// place.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "csdkit/sais60.h"
#include "platform/file_io.h"
#include "platform/replace_file.h"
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
  // A pipe, a device or a link is written in place; a file is replaced.
  platform::FileReplacement out;
  const bool replace = platform::replaceable_by_rename(files[1].c_str());
  if (replace) {
    if (int e = out.begin(files[1].c_str()); e != 0 || out.close_temporary() != 0) {
      std::fprintf(stderr, "csdkit: expand: %s: cannot create destination: %s\n", files[1].c_str(),
                   std::strerror(e ? e : errno));
      return 1;
    }
  }
  const std::string target = replace ? out.temporary() : files[1];
  const int in = ::open(files[0].c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    std::fprintf(stderr, "csdkit: expand: %s: cannot open source: %s\n", files[0].c_str(),
                 std::strerror(errno));
    return 1;
  }
  const int dst = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (dst < 0) {
    std::fprintf(stderr, "csdkit: expand: %s: cannot create destination: %s\n", files[1].c_str(),
                 std::strerror(errno));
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
  WriteCallback write = [dst, &write_errno](const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      ssize_t n = ::write(dst, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        write_errno = n < 0 ? errno : ENOSPC;
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  };
  Decoder decoder;
  const Error error = decoder.decode(read, write, seed);
  ::close(in);
  const bool closed = ::close(dst) == 0;
  if (error != Error::ok) {
    if (error == Error::write_failed)
      std::fprintf(stderr, "csdkit: expand: %s: write failed: %s\n", files[1].c_str(),
                   std::strerror(write_errno));
    else
      std::fprintf(stderr, "csdkit: expand: %s: %s\n", files[0].c_str(), decoder.error_detail());
    return 1;
  }
  if (!closed) {
    std::fprintf(stderr, "csdkit: expand: %s: cannot close: %s\n", files[1].c_str(),
                 std::strerror(errno));
    return 1;
  }
  if (replace && platform::file_ops().copy_times(files[0].c_str(), target.c_str()) != 0) {
    std::fprintf(stderr, "csdkit: expand: %s: cannot stamp with the source's times\n",
                 files[1].c_str());
    return 1;
  }
  if (int e = replace ? out.commit() : 0; e != 0) {
    std::fprintf(stderr, "csdkit: expand: %s: cannot replace: %s\n", files[1].c_str(),
                 std::strerror(e));
    return 1;
  }
  return 0;
}

}  // namespace csdkit::tools
