// csdkit inspect / csdkit verify: decode a SAIS60 file without keeping its
// output, and report what it holds or whether it matches an original.
//
//   csdkit inspect [--seed N] FILE
//   csdkit verify [--seed N] FILE [ORIGINAL]
//
// The file is expanded into a private temporary file that is removed again.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

bool parse(Invocation& inv, Parsed& out) {
  out.files = inv.operands;
  return inv.seed(out.seed);
}

int usage_error(const char* what) {
  std::fprintf(stderr, "csdkit: %s\n", what);
  return 2;
}

// A temporary file that is removed when it goes out of scope.
class TempFile {
 public:
  TempFile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "csdkit-XXXXXX").string();
    int fd = ::mkstemp(tmpl.data());
    if (fd >= 0) {
      ::close(fd);
      path_ = tmpl;
    }
  }
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

int report_failure(const char* command, const std::string& file, int result) {
  const char* cause = decode_failure_cause();
  std::fprintf(stderr, "csdkit: %s: %s: %s (result %d)\n", command, file.c_str(),
               *cause ? cause : decode_result_text(result), result);
  return 1;
}

bool same_contents(const std::string& a, const std::string& b, std::uint64_t& first_difference) {
  std::ifstream fa(a, std::ios::binary);
  std::ifstream fb(b, std::ios::binary);
  std::vector<char> ba(1 << 16);
  std::vector<char> bb(1 << 16);
  first_difference = 0;
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    std::streamsize na = fa.gcount();
    std::streamsize nb = fb.gcount();
    std::streamsize n = na < nb ? na : nb;
    for (std::streamsize i = 0; i < n; ++i, ++first_difference)
      if (ba[static_cast<std::size_t>(i)] != bb[static_cast<std::size_t>(i)]) return false;
    if (na != nb) return false;
    if (na == 0) return true;
  }
}

int run_inspect(Invocation& args) {
  Parsed p;
  if (!parse(args, p)) return 2;
  if (p.files.size() != 1) return usage_error("inspect: needs one FILE");
  TempFile out;
  if (out.path().empty()) {
    std::fprintf(stderr, "csdkit: inspect: cannot create a temporary file\n");
    return 1;
  }
  int result = decode_stream(p.files[0].c_str(), out.path().c_str(), p.seed);
  const DecodeStats& s = decode_last_stats();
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
  if (result != DECODE_OK) return report_failure("inspect", p.files[0], result);
  std::printf("status          ok\n");
  return 0;
}

int run_verify(Invocation& args) {
  Parsed p;
  if (!parse(args, p)) return 2;
  if (p.files.empty() || p.files.size() > 2) return usage_error("verify: needs FILE [ORIGINAL]");
  TempFile out;
  if (out.path().empty()) {
    std::fprintf(stderr, "csdkit: verify: cannot create a temporary file\n");
    return 1;
  }
  int result = decode_stream(p.files[0].c_str(), out.path().c_str(), p.seed);
  if (result != DECODE_OK) return report_failure("verify", p.files[0], result);
  if (p.files.size() == 2) {
    if (::access(p.files[1].c_str(), R_OK) != 0) {
      std::fprintf(stderr, "csdkit: verify: cannot open %s\n", p.files[1].c_str());
      return 1;
    }
    std::uint64_t at = 0;
    if (!same_contents(out.path(), p.files[1], at)) {
      std::fprintf(stderr,
                   "csdkit: verify: %s does not expand to %s (first difference at byte %llu)\n",
                   p.files[0].c_str(), p.files[1].c_str(), static_cast<unsigned long long>(at));
      return 1;
    }
  }
  std::printf("%s: ok\n", p.files[0].c_str());
  return 0;
}

}  // namespace

const CommandSpec& inspect_command() {
  static const CommandSpec spec = {
      "inspect", "FILE", "show what a SAIS60 file holds", "", {kSeedOption}, run_inspect,
  };
  return spec;
}

const CommandSpec& verify_command() {
  static const CommandSpec spec = {
      "verify", "FILE [ORIGINAL]", "check that a SAIS60 file expands",
      "",       {kSeedOption},     run_verify,
  };
  return spec;
}

}  // namespace csdkit::tools
