// Fixtures for the installer's tests: see installer_support.h.
#include "kit/installer_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "csdkit/pack.h"
#include "csdkit/sais60.h"
#include "installer/level_file_writer.h"
#include "installer/stage_entry.h"
#include "platform/file_layer.h"

namespace csdkit::installer_test {

// mkdtemp rewrites the XXXXXX in place, which is why the string's own mutable buffer is passed.
// The folder is created with a unique name, and a failure throws.
TempTree::TempTree() {
  std::string pattern = (fs::temp_directory_path() / "csdinstall-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// Errors are collected into a code and ignored, so the destructor never throws even when part of
// the tree cannot be removed.
TempTree::~TempTree() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// Returns -1 when either folder cannot be opened, -2 when decoding succeeded but the staged
// replacement could not be put in place, and otherwise stage_entry's own result.
int install_entry(const fs::path& csd, const std::string& origin, const fs::path& image,
                  const std::string& target, std::string* why, std::uint32_t seed,
                  Decoder& decoder) {
  platform::Fd csd_root;
  platform::Fd image_root;
  if (platform::open_folder(csd, csd_root) != 0 || platform::open_folder(image, image_root) != 0)
    return -1;
  platform::Replacement staged;
  int result = installer::stage_entry(decoder, csd_root.get(), origin, image_root.get(), target,
                                      seed, nullptr, staged, false, true, why);
  // The staged replacement is placed only after a successful decode. On any other result it is
  // left unplaced.
  if (result == DECODE_OK && staged.place() != 0) return -2;
  return result;
}

// Parent folders are created first. An existing file is truncated, so the bytes given are the
// whole content.
void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

std::string get(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  // An unreadable or missing file yields the text "<missing>", so a comparison shows that instead
  // of failing here.
  if (!f) return "<missing>";
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

struct stat status_of(const fs::path& p) {
  // lstat describes a link itself rather than its target. If the call fails, the zero-initialised
  // struct is returned.
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  // Sorted, so results do not depend on the order in which the directory is read.
  std::sort(names.begin(), names.end());
  return names;
}

void set_mtime(const fs::path& path, std::int64_t seconds) {
  // Both the access and the modification time are set to the same whole second. Flags 0 means a
  // link is followed.
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    throw std::runtime_error("cannot stamp " + path.string());
}

std::int64_t mtime_of(const fs::path& path) {
  struct stat s {};
  // -1 when the file cannot be stat'ed.
  if (::stat(path.c_str(), &s) != 0) return -1;
  return s.st_mtim.tv_sec;
}

// Each byte is XORed with bits 20 to 27 of the state, and then the state is stepped. The key
// sequence depends only on the starting state, so a second call with the same state undoes the
// first. The returned state lets a caller continue over a following buffer.
std::uint32_t scramble(std::uint8_t* buffer, int length, std::uint32_t state) {
  if (state == 0) return 0;
  for (int i = 0; i < length; ++i) {
    buffer[i] ^= static_cast<std::uint8_t>(state >> 20);
    state = ((state ^ (state >> 3)) << 12) | (state >> 20);
  }
  return state;
}

namespace {

// Takes its argument by value and scrambles that copy with INSTALLER_SEED.
std::string scrambled(std::string plain) {
  scramble(reinterpret_cast<std::uint8_t*>(plain.data()), static_cast<int>(plain.size()),
           INSTALLER_SEED);
  return plain;
}

// Collects bits most significant first (up to 24 at a time).
class Bits {
 public:
  // Appends the low `count` bits of value. pending_ holds under 8 leftover bits before the shift,
  // so 24 new bits still fit in 64. For example, after put(1,1), put(0,1) and put(2047,11), 13
  // bits are filled, one byte is emitted and 5 bits wait.
  void put(unsigned value, int count) {
    pending_ = pending_ << count | (value & ((1u << count) - 1));
    filled_ += count;
    while (filled_ >= 8) {
      filled_ -= 8;
      bytes_.push_back(static_cast<char>(pending_ >> filled_));
    }
    // Clears the bits already emitted, so pending_ keeps only its low `filled_` bits. bytes()
    // returns whole bytes only.
    pending_ &= (std::uint64_t{1} << filled_) - 1;
  }
  std::string bytes() const { return bytes_; }
  void reserve(std::size_t n) { bytes_.reserve(n); }

 private:
  std::string bytes_;
  std::uint64_t pending_ = 0;
  int filled_ = 0;
};

std::string read_all(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

std::string abc_stream() {
  const unsigned char plain[] = {0x53, 0x41, 0x49, 0x53, 0x36, 0x30, 0x12,
                                 0x1F, 0x45, 0xD1, 0xB0, 0x11, 0xF0};
  // A fixed byte sequence, scrambled with the same seed as every other stream built here.
  return scrambled(std::string(reinterpret_cast<const char*>(plain), sizeof plain));
}

std::string bad_stream() {
  // Its first bytes differ from the "SAIS60" header that endless_stored_stream writes.
  return scrambled("SAIS61 and then nothing useful");
}

// Splits the payload into stored blocks of at most 2047 bytes, the largest count an 11-bit field
// holds. For example, 5000 bytes become blocks of 2047, 2047 and 906. The loop writes only stored
// blocks, and no other block kind follows the last. An empty payload gives the header and flag bit
// alone.
std::string endless_stored_stream(const std::string& payload) {
  Bits bits;
  // Each block adds 12 bits to its data, which is less than one byte per 1000 bytes of payload,
  // plus a few bytes for the header.
  bits.reserve(payload.size() + payload.size() / 1000 + 16);
  for (char c : std::string("SAIS60")) bits.put(static_cast<unsigned char>(c), 8);
  bits.put(1, 1);  // the large set: check points read a block flag
  for (std::size_t at = 0; at < payload.size(); at += 2047) {
    std::size_t count = std::min<std::size_t>(2047, payload.size() - at);
    bits.put(0, 1);  // a stored block follows
    bits.put(static_cast<unsigned>(count), 11);
    for (std::size_t i = 0; i < count; ++i)
      bits.put(static_cast<unsigned char>(payload[at + i]), 8);
  }
  return scrambled(bits.bytes());
}

// The reader callback hands out the plain text in pieces and returns 0 once it is used up. The
// writer appends everything pack_stream emits. Any error other than ok throws.
std::string packed(const std::string& plain) {
  std::size_t at = 0;
  std::string out;
  PackOptions options;
  options.level = 1;
  Error e = pack_stream(
      [&](std::uint8_t* buffer, std::size_t size) -> long {
        std::size_t n = std::min(size, plain.size() - at);
        std::memcpy(buffer, plain.data() + at, n);
        at += n;
        return static_cast<long>(n);
      },
      [&](const std::uint8_t* data, std::size_t size) {
        out.append(reinterpret_cast<const char*>(data), size);
        return true;
      },
      INSTALLER_SEED, options);
  if (e != Error::ok) throw std::runtime_error("cannot pack");
  return out;
}

namespace {

std::vector<std::string> environment_strings(const Environment& env) {
  std::vector<std::string> strings;
  for (const auto& [name, value] : env) strings.push_back(name + "=" + value);
  return strings;
}

// The pointers point into the strings' own buffers, so they stay valid only while those strings
// live unchanged. The trailing null ends the array as execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Forks a child that runs `program` with its standard streams redirected;
// the input goes through a pipe written by the parent.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
            const Environment& env, const std::string& input, const fs::path& out_file,
            const fs::path& err_file, const RunOptions& options = {}) {
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings = environment_strings(env);
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<char*> envp = pointers(env_strings);
  int in_pipe[2];
  if (::pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");
  // With reader_gone, the child's output goes to a pipe whose read end the parent closes.
  // O_CLOEXEC closes the child's copy of that end at exec, while dup2 onto descriptor 1 clears the
  // flag for the write end. After exec no reader remains.
  int out_pipe[2] = {-1, -1};
  if (options.reader_gone && ::pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit status 126 reports a failed redirect or chdir, and 127 a failed execve. _exit skips the
    // parent's exit handlers and buffered output in the forked copy.
    if (out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::dup2(options.reader_gone ? out_pipe[1] : out, 1);
    ::dup2(err, 2);
    // The limits are set in the child before exec, so only the program under test is bound. The
    // address-space option is given in KiB, and a negative file-size option means no limit is set.
    if (options.address_space_kib > 0) {
      struct rlimit limit = {static_cast<rlim_t>(options.address_space_kib) * 1024,
                             static_cast<rlim_t>(options.address_space_kib) * 1024};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (options.file_size_limit >= 0) {
      struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                             static_cast<rlim_t>(options.file_size_limit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  // Both ends are closed here, so once the child has exec'd nobody holds the read end of its
  // output pipe.
  if (options.reader_gone) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
  }
  // The inputs are small: they fit the pipe, so writing cannot block. The
  // program may have ended already: no SIGPIPE for the test then.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ::sigaction(SIGPIPE, &ignore, &previous);
  // EPIPE is accepted, since it only means the child stopped reading early.
  if (!input.empty() && ::write(in_pipe[1], input.data(), input.size()) < 0 && errno != EPIPE)
    throw std::runtime_error("cannot feed standard input");
  ::sigaction(SIGPIPE, &previous, nullptr);
  ::close(in_pipe[1]);
  return pid;
}

// Waits at most `seconds`, then kills the process.
void wait_for(pid_t pid, int seconds, RunResult& result) {
  // Polls every 2 ms, with `waited` counting milliseconds. With 5 seconds, the kill comes after
  // 2500 polls, later in wall time. A waitpid error other than EINTR returns with the result left
  // untouched.
  int status = 0;
  for (long waited = 0;; waited += 2) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return;
    if (waited >= seconds * 1000L) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.timed_out = true;
      break;
    }
    ::usleep(2000);
  }
  // status is -1 unless the process exited normally, and signal is 0 unless a signal ended it.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace

RunResult run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
              const Environment& env, const std::string& input, const RunOptions& options) {
  // The output files live in a temporary tree removed when run returns, so they are read only
  // after the wait.
  TempTree capture;
  const fs::path out = capture.path() / "out";
  const fs::path err = capture.path() / "err";
  RunResult result;
  wait_for(spawn(program, args, cwd, env, input, out, err, options), options.timeout_seconds,
           result);
  result.out = read_all(out);
  result.err = read_all(err);
  return result;
}

pid_t start_installer(const fs::path& cwd, const Environment& env, const std::string& input,
                      const fs::path& out_file) {
  // Returns at once without waiting. Standard error goes to the output file's name with ".err"
  // appended, with no path separator added.
  return spawn(CSDINSTALL_BIN, {}, cwd, env, input, out_file, fs::path(out_file) += ".err");
}

// Reads the /proc links of the process's open descriptors and picks a file directly in `folder`
// whose name starts with "#" or ".csdkit-". The returned /proc path still reaches the open file
// after it is renamed or unlinked. An empty path means none was found.
fs::path open_temporary(pid_t pid, const fs::path& folder) {
  std::error_code ec;
  const std::string prefix = folder.string() + "/";
  for (fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string target = fs::read_symlink(it->path(), ec).string();
    if (ec || target.rfind(prefix, 0) != 0) continue;
    const std::string name = target.substr(prefix.size());
    if (name.find('/') != std::string::npos) continue;
    if (name.rfind("#", 0) == 0 || name.rfind(".csdkit-", 0) == 0) return it->path();
  }
  return {};
}

bool stop_when_written(pid_t pid, const fs::path& folder, std::uintmax_t size,
                       std::uintmax_t& written, int& ended) {
  for (;;) {
    // If the process ends before the file reaches `size`, this returns false with its wait status
    // in `ended`.
    if (::waitpid(pid, &ended, WNOHANG) == pid) return false;
    const fs::path fd = open_temporary(pid, folder);
    struct stat st {};
    if (!fd.empty() && ::stat(fd.c_str(), &st) == 0 &&
        static_cast<std::uintmax_t>(st.st_size) >= size) {
      ::kill(pid, SIGSTOP);
      int status = 0;
      ::waitpid(pid, &status, WUNTRACED);
      if (WIFSTOPPED(status)) {
        written = ::stat(fd.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
        return true;
      }
      ended = status;
      return false;
    }
    ::usleep(50);
  }
}

std::vector<fs::path> leftover_temporaries(const fs::path& dir) {
  std::vector<fs::path> found;
  // Searches the whole tree. Without an error code, the iterator throws if `dir` cannot be read.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().rfind(".csdkit-", 0) == 0) found.push_back(e.path());
  return found;
}

const char* const kTerminated = "The CSD installation has been terminated\n";

// The 44 blanks after "the server." and the three final newlines are part of the expected text.
std::string notice() {
  return "This Lumetra C++ for Tarnis Corrective Service Diskette (CSD)\n"
         "can only be installed on your machine if :\n"
         "\n"
         "You have performed a basic install from CD-ROM, diskette or\n"
         "from a server to which the CD-ROM/diskettes were copied to\n"
         "OR\n"
         "You have copied the CD-ROM to a server and your users\n"
         "are performing shared installs from the server.\n"
         "\n"
         "Users who have performed a shared install will have to\n"
         "delete and re-install once this CSD has been applied to\n"
         "the server." +
         std::string(44, ' ') +
         "\n"
         "\n"
         "\n";
}

std::string image_prompt() {
  return "Lumetra C++ for Tarnis has not been installed on this machine.\n"
         "\n"
         "If you copied the CD-ROM image to this machine/server \n"
         "please enter the directory to which you copied\n"
         "the image to (e.g. x:\\keldo\\), otherwise press enter.\n\n";
}

std::string about(const std::string& new_level, const std::string& installed_level) {
  return "About to install service level " + new_level + " over service level " + installed_level +
         "\n";
}

std::string package_tail() {
  return "\nPlease wait updating package file..\n\nThe CSD has been installed successfully.\n";
}

namespace {

// Turns backslashes into slashes, so an entry written as it appears in the list names a path
// inside the test tree.
fs::path native(std::string entry) {
  for (char& c : entry)
    if (c == '\\') c = '/';
  return entry;
}

void level_file(const fs::path& path, const std::string& level) {
  fs::create_directories(path.parent_path());
  installer::LevelFileFields fields;
  fields.level = level;
  // Uses the installer's own writer, so the fixture's level file has the format the installer
  // reads.
  if (installer::write_level_file(path.c_str(), fields) != 0)
    throw std::runtime_error("cannot write " + path.string());
}

void script(const fs::path& path, const std::string& body) {
  put(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

}  // namespace

Scenario::Scenario(const std::string& csd_level, const std::string& image_level) {
  csd = tree_.path() / "csd";
  image = tree_.path() / "image";
  bin = tree_.path() / "bin";
  log = tree_.path() / "standins.log";
  level_file(csd / "QORCPP/TRIVANOS/TRIVANOS.CT4", csd_level);
  level_file(image / "QORCPP/TRIVANOS/TRIVANOS.CT4", image_level);
  put(image / "QORCPP/DLL/EXIT.DLL", "marker");
  put(image / "KELDO.PKG", "old package\n");
  put(csd / "FULL.PKG", "full package\n");
  // Appends the program's name and each argument in angle brackets to $STANDIN_LOG. For example,
  // MORVEX called with "a b" and "c" logs "MORVEX <a b> <c>".
  const std::string record =
      "{ printf '%s' \"$(basename \"$0\")\"; for a in \"$@\"; do printf ' <%s>' \"$a\"; done;"
      " printf '\\n'; } >> \"$STANDIN_LOG\"\n";
  script(bin / "MORVEX", record);
  script(bin / "QUILBEX", record +
                              "pkg=$(printf '%s' \"$1\" | tr '\\\\' /)\n"
                              "cat \"$pkg\" \"$2\" > \"${pkg%/*}/KELDO.OUT\"\n");
}

fs::path Scenario::in_csd(const std::string& entry) const {
  return csd / native(entry);
}
fs::path Scenario::in_image(const std::string& entry) const {
  return image / native(entry);
}

void Scenario::compressed(const std::string& entry, const std::string& stream,
                          const std::string& old_content) {
  put(in_csd(entry), stream);
  put(in_image(entry), old_content);
}

void Scenario::copied(const std::string& entry, const std::string& content,
                      const std::string& old_content) {
  put(in_csd(entry), content);
  put(in_image(entry), old_content);
}

Environment Scenario::environment() const {
  return {{"PATH", bin.string() + ":/usr/bin:/bin"}, {"STANDIN_LOG", log.string()}};
}

RunResult Scenario::install(const std::string& input, const Environment& extra,
                            const RunOptions& options) const {
  Environment env = environment();
  // Extra variables override or add to the scenario's own. The installer runs with the CSD folder
  // as its working directory.
  for (const auto& [name, value] : extra) env[name] = value;
  return run(CSDINSTALL_BIN, {}, csd, env, input, options);
}

std::string Scenario::standin_log() const {
  return read_all(log);
}

}  // namespace csdkit::installer_test
