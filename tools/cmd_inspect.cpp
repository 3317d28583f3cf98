// csdkit inspect / csdkit verify: decode a SAIS60 file without keeping its
// output, and report what it holds or whether it matches an original.
//
//   csdkit inspect [--seed N] FILE
//   csdkit verify [--seed N] FILE [ORIGINAL]
//
// The file is decoded into a sink that keeps nothing (verify compares the
// bytes with the original as they come).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "csdkit/sais60.h"
#include "tools/commands.h"

namespace csdkit::tools {

namespace {

struct Parsed {
  std::uint32_t seed = INSTALLER_SEED;
  std::vector<std::string> files;
};

bool parse(const char* command, const std::vector<std::string>& args, Parsed& out) {
  return parse_seed_and_files(command, args, out.seed, out.files);
}

int report_failure(const char* command, const std::string& file, const Decoder& d) {
  std::fprintf(stderr, "csdkit: %s: %s: %s\n", command, file.c_str(), d.error_detail());
  return 1;
}

ReadCallback fd_reader(int fd) {
  return [fd](std::uint8_t* buffer, std::size_t size) -> long {
    ssize_t n;
    do n = ::read(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
  };
}

// Opens `path` for reading or says why it cannot.
int open_input(const char* command, const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    std::fprintf(stderr, "csdkit: %s: %s: cannot open: %s\n", command, path.c_str(),
                 std::strerror(errno));
  return fd;
}

}  // namespace

int run_inspect(const std::vector<std::string>& args) {
  Parsed p;
  if (!parse("inspect", args, p)) return 2;
  if (p.files.size() != 1) return usage_error("inspect: needs one FILE");
  const int in = open_input("inspect", p.files[0]);
  if (in < 0) return 1;
  Decoder decoder;
  const Error error = decoder.decode(
      fd_reader(in), [](const std::uint8_t*, std::size_t) { return true; }, p.seed);
  ::close(in);
  const DecodeStats& s = decoder.stats();
  struct stat st {};
  long long packed = ::stat(p.files[0].c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  std::printf("file            %s\n", p.files[0].c_str());
  if (s.mode_bit >= 0) {
    std::printf("parameter set   %s\n",
                s.mode_bit ? "large (24960-byte history)" : "small (9600-byte history)");
    std::printf("packed bytes    %lld\n", packed);
    std::printf("expanded bytes  %llu\n", static_cast<unsigned long long>(s.output_bytes));
    if (s.output_bytes > 0 && packed >= 0)
      std::printf("ratio           %.3f (%.2f bits per byte)\n",
                  static_cast<double>(packed) / static_cast<double>(s.output_bytes),
                  8.0 * static_cast<double>(packed) / static_cast<double>(s.output_bytes));
    std::uint64_t literals = 0, phrases = 0, matches = 0, pairs = 0;
    for (int t = 2; t <= 7; ++t) literals += s.tokens[t];
    for (int t = 8; t <= 12; ++t) phrases += s.tokens[t];
    for (int t = 13; t <= 28; ++t) matches += s.tokens[t];
    for (int t = 29; t <= 32; ++t) pairs += s.tokens[t];
    auto u = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    std::printf(
        "tokens          %llu literals, %llu matches, %llu phrases, %llu pairs, %llu resets\n",
        u(literals), u(matches), u(phrases), u(pairs), u(s.tokens[1]));
    std::printf("stored blocks   %llu (%llu bytes)\n", u(s.stored_blocks), u(s.stored_bytes));
    std::printf("by token        ");
    for (int t = 0; t < 33; ++t) std::printf("%s%d:%llu", t ? " " : "", t, u(s.tokens[t]));
    std::printf("\n");
  }
  if (error != Error::ok) return report_failure("inspect", p.files[0], decoder);
  std::printf("status          ok\n");
  return 0;
}

int run_verify(const std::vector<std::string>& args) {
  Parsed p;
  if (!parse("verify", args, p)) return 2;
  if (p.files.empty() || p.files.size() > 2) return usage_error("verify: needs FILE [ORIGINAL]");
  const int in = open_input("verify", p.files[0]);
  if (in < 0) return 1;
  int original = -1;
  if (p.files.size() == 2 && (original = open_input("verify", p.files[1])) < 0) {
    ::close(in);
    return 1;
  }
  // The expansion is compared with the original as it comes; nothing is
  // written anywhere.
  std::vector<std::uint8_t> theirs;
  std::uint64_t offset = 0;
  bool differs = false;
  WriteCallback compare = [&](const std::uint8_t* data, std::size_t size) {
    if (original < 0 || differs) return true;
    theirs.resize(size);
    std::size_t have = 0;
    while (have < size) {
      ssize_t n = ::read(original, theirs.data() + have, size - have);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
    for (std::size_t i = 0; i < size; ++i, ++offset)
      if (i >= have || theirs[i] != data[i]) {
        differs = true;
        return true;
      }
    return true;
  };
  Decoder decoder;
  const Error error = decoder.decode(fd_reader(in), compare, p.seed);
  ::close(in);
  if (error != Error::ok) {
    if (original >= 0) ::close(original);
    return report_failure("verify", p.files[0], decoder);
  }
  if (original >= 0) {
    std::uint8_t extra;
    if (!differs && ::read(original, &extra, 1) == 1) differs = true;
    ::close(original);
    if (differs) {
      std::fprintf(stderr,
                   "csdkit: verify: %s does not expand to %s (first difference at byte %llu)\n",
                   p.files[0].c_str(), p.files[1].c_str(), static_cast<unsigned long long>(offset));
      return 1;
    }
  }
  std::printf("%s: ok\n", p.files[0].c_str());
  return 0;
}

}  // namespace csdkit::tools
