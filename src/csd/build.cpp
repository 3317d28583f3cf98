// csdkit build: makes a CSD from a tree laid out like the image.
//
// NEW_DIR holds the product's files at the new level, its level file
// (QORCPP/TRIVANOS/TRIVANOS.CT4) among them. Every regular file becomes a
// list entry (with --base, only those that are new or differ from OLD_DIR);
// entries the installer copies (paths holding TRIVANOS or PROJECTS) are
// stored as they are, every other one is packed at level 9 with the
// installer's seed. Each CSD file gets its source's times, which the
// installer hands on to the file it installs.
//
// service.lst is written with CR LF line ends and backslashes, entries in
// byte order of their names, the level file last: a CSD that stops half way
// never claims the new level. The list and the manifest take the newest
// stamp of the files, so the same trees make the same CSD, byte and stamp. The manifest
// (installer/manifest.h) gives each entry's SHA-256; with --base it also names the base's files
// that the new tree no longer has, which the CSD cannot delete.
//
// Names the installer cannot take whole are refused before anything is
// written. The CSD is made in a hidden folder beside CSD_DIR and renamed to
// it when complete, so a failed build leaves no half CSD. The result does
// not depend on the number of workers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "csd/commands.h"
#include "csd/csd.h"
#include "csd/parallel.h"
#include "csdkit/sais60.h"
#include "platform/file_io.h"

namespace csdkit::csd {

namespace fs = std::filesystem;

namespace {

constexpr int kBestLevel = 9;

struct Planned {
  std::string relative;  // '/' separated
  std::string line;      // as listed
  bool copied = false;
  // Filled by the worker:
  std::uint64_t size = 0;
  std::uint64_t stored = 0;
  installer::Digest digest{};
  struct timespec mtime {};
  std::string failure;
};

int fail(const std::string& text) {
  std::fprintf(stderr, "csdkit: build: %s\n", text.c_str());
  return kProblem;
}

// The regular files under `root`, relative, '/' separated; `odd` receives
// what is neither a file nor a folder.
bool walk(const std::string& root, std::vector<std::string>& files, std::vector<std::string>& odd,
          std::string& error) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec), end;
  if (ec) {
    error = root + ": " + ec.message();
    return false;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      error = root + ": " + ec.message();
      return false;
    }
    const fs::file_status s = it->symlink_status();
    const std::string rel = fs::relative(it->path(), root).generic_string();
    if (fs::is_regular_file(s))
      files.push_back(rel);
    else if (!fs::is_directory(s))
      odd.push_back(rel);
  }
  if (ec) {
    error = root + ": " + ec.message();
    return false;
  }
  std::sort(files.begin(), files.end());
  return true;
}

bool same_bytes(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(b, ec))) return false;
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  const platform::FileOps& ops = platform::file_ops();
  int fa = ops.open(a.c_str(), platform::open_read_flags(), 0);
  int fb = ops.open(b.c_str(), platform::open_read_flags(), 0);
  bool same = fa >= 0 && fb >= 0;
  std::vector<std::uint8_t> ba(65536), bb(65536);
  while (same) {
    long na = ops.read(fa, ba.data(), ba.size());
    long nb = ops.read(fb, bb.data(), bb.size());
    if (na != nb || na < 0) same = false;
    if (!same || na == 0) break;
    same = std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) == 0;
  }
  if (fa >= 0) ops.close(fa);
  if (fb >= 0) ops.close(fb);
  return same;
}

// Copies or packs one entry into the CSD, hashing its source on the way.
void make_entry(const std::string& source, const std::string& target, Planned& p) {
  const platform::FileOps& ops = platform::file_ops();
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) {
    p.failure = source + ": " + std::strerror(errno);
    return;
  }
  int in = ops.open(source.c_str(), platform::open_read_flags(), 0);
  if (in < 0) {
    p.failure = source + ": cannot be opened: " + std::strerror(errno);
    return;
  }
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    p.failure = target + ": cannot be created: " + std::strerror(errno);
    ops.close(in);
    return;
  }
  installer::Sha256 sha;
  bool read_failed = false;
  ReadCallback read = [&](std::uint8_t* buffer, std::size_t size) -> long {
    long n = ops.read(in, buffer, size);
    if (n < 0) read_failed = true;
    if (n > 0) {
      sha.update(buffer, static_cast<std::size_t>(n));
      p.size += static_cast<std::uint64_t>(n);
    }
    return n;
  };
  WriteCallback write = [&](const std::uint8_t* data, std::size_t size) {
    long n = ops.write(out, data, size);
    if (n > 0) p.stored += static_cast<std::uint64_t>(n);
    return n >= 0 && static_cast<std::size_t>(n) == size;
  };
  if (p.copied) {
    std::vector<std::uint8_t> buffer(65536);
    for (long n; (n = read(buffer.data(), buffer.size())) > 0;)
      if (!write(buffer.data(), static_cast<std::size_t>(n))) {
        p.failure = target + ": cannot be written";
        break;
      }
    if (read_failed) p.failure = source + ": cannot be read";
  } else {
    PackOptions options;
    options.level = kBestLevel;
    const Error e = pack_stream(read, write, INSTALLER_SEED, options);
    if (e == Error::read_failed)
      p.failure = source + ": cannot be read";
    else if (e == Error::write_failed)
      p.failure = target + ": cannot be written";
    else if (e != Error::ok)
      p.failure = source + ": cannot be packed: " + error_name(e);
  }
  ops.close(in);
  if (::close(out) != 0 && p.failure.empty()) p.failure = target + ": cannot be written";
  p.digest = sha.finish();
  p.mtime = st.st_mtim;
  if (p.failure.empty()) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, target.c_str(), times, 0) != 0)
      p.failure = target + ": cannot be given its source's times";
  }
}

}  // namespace

int build_csd(const BuildOptions& options) {
  const std::string new_dir = with_slash(options.new_dir);
  const std::string level_path = new_dir + native(LEVEL_ENTRY);
  const installer::LevelInfo level = installer::inspect_level_file(level_path.c_str());
  if (!level.accepted || !level.has_number)
    return fail(level_path + ": not an acceptable level file: it " + level.problem);

  std::vector<std::string> files, odd;
  std::string error;
  if (!walk(new_dir, files, odd, error)) return fail(error);
  std::set<std::string> in_new(files.begin(), files.end());

  // Every name must be one the installer takes whole.
  int refused = 0;
  for (const std::string& rel : odd) {
    std::fprintf(stderr, "csdkit: build: %s%s: not a regular file or folder\n", new_dir.c_str(),
                 rel.c_str());
    ++refused;
  }
  std::vector<Planned> planned;
  for (const std::string& rel : files) {
    Planned p;
    p.relative = rel;
    p.line = rel;
    std::replace(p.line.begin(), p.line.end(), '/', '\\');
    std::string why = rel.find('\\') != std::string::npos ? "contains a backslash"
                                                          : installer::entry_name_problem(p.line);
    std::string top = rel;
    std::transform(top.begin(), top.end(), top.begin(), ::tolower);
    if (top == installer::SERVICE_LIST_NAME || top == installer::MANIFEST_NAME)
      why = "would be taken for the CSD's own " + top;
    if (!why.empty()) {
      std::fprintf(stderr, "csdkit: build: %s: the name %s\n", rel.c_str(), why.c_str());
      ++refused;
      continue;
    }
    p.copied = installer::is_copied_entry(p.line);
    planned.push_back(std::move(p));
  }
  if (refused != 0)
    return fail("nothing was made: " + std::to_string(refused) + " name" +
                (refused == 1 ? "" : "s") + " the installer cannot take");

  installer::Manifest manifest;
  if (options.base) {
    const std::string base = with_slash(*options.base);
    std::vector<std::string> base_files, base_odd;
    if (!walk(base, base_files, base_odd, error)) return fail(error);
    std::vector<Planned> changed;
    for (Planned& p : planned)
      if (p.line == LEVEL_ENTRY || !same_bytes(new_dir + p.relative, base + p.relative))
        changed.push_back(std::move(p));
    planned = std::move(changed);
    for (const std::string& rel : base_files)
      if (in_new.count(rel) == 0) {
        std::string line = rel;
        std::replace(line.begin(), line.end(), '/', '\\');
        manifest.left_in_place.push_back(line);
      }
    for (const Planned& p : planned) {
      std::error_code ec;
      const fs::path folder = fs::path(base + p.relative).parent_path();
      if (!fs::is_directory(folder, ec))
        std::printf(
            "note: %s goes into a folder the base does not have; the installer does not "
            "make folders\n",
            p.line.c_str());
    }
  }
  // The level file last.
  std::stable_partition(planned.begin(), planned.end(),
                        [](const Planned& p) { return p.line != LEVEL_ENTRY; });

  // The CSD is made beside its place and renamed there when complete.
  const fs::path target = fs::path(with_slash(options.csd_dir)).parent_path();
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) {
    if (!fs::is_directory(target, ec) || !fs::is_empty(target, ec))
      return fail(target.string() + ": exists and is not an empty folder");
  }
  std::string hidden(1, '.');
  hidden.append(target.filename().string()).append(".partial-").append(std::to_string(::getpid()));
  const fs::path staging = target.parent_path() / hidden;
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) return fail(staging.string() + ": cannot be made: " + ec.message());
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ignored;
      if (!path.empty()) fs::remove_all(path, ignored);
    }
  } cleanup{staging};
  for (const Planned& p : planned) {
    fs::create_directories((staging / p.relative).parent_path(), ec);
    if (ec) return fail((staging / p.relative).parent_path().string() + ": " + ec.message());
  }

  int jobs = options.jobs > 0 ? options.jobs : default_jobs();
  int failed = 0;
  std::uint64_t total_in = 0, total_out = 0;
  run_in_order(
      planned.size(), jobs,
      [&](std::size_t i, int) {
        make_entry(new_dir + planned[i].relative, (staging / planned[i].relative).string(),
                   planned[i]);
      },
      [&](std::size_t i) {
        const Planned& p = planned[i];
        if (!p.failure.empty()) {
          std::fprintf(stderr, "csdkit: build: %s\n", p.failure.c_str());
          ++failed;
          return;
        }
        total_in += p.size;
        total_out += p.stored;
        std::printf("  %-6s %10" PRIu64 " -> %10" PRIu64 "  %s\n", p.copied ? "copy" : "pack",
                    p.size, p.stored, p.line.c_str());
      },
      options.progress ? "csdkit: build" : "");
  if (failed != 0) return fail("nothing was made");

  std::string list;
  for (const Planned& p : planned) {
    list += p.line + "\r\n";
    installer::ManifestFile f;
    f.entry = p.line;
    f.digest = p.digest;
    f.size = p.size;
    manifest.files.push_back(std::move(f));
  }
  // The list and the manifest carry the newest stamp of the files they
  // name, so that the same trees always make the same CSD.
  struct timespec newest {};
  for (const Planned& p : planned)
    if (p.mtime.tv_sec > newest.tv_sec ||
        (p.mtime.tv_sec == newest.tv_sec && p.mtime.tv_nsec > newest.tv_nsec))
      newest = p.mtime;
  for (const auto& [name, text] :
       {std::pair<std::string, std::string>{installer::SERVICE_LIST_NAME, list},
        {installer::MANIFEST_NAME, installer::format_manifest(manifest)}}) {
    const std::string path = (staging / name).string();
    struct timespec times[2] = {newest, newest};
    if (!write_whole_file(path, text) || ::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
      return fail(path + ": cannot be written");
  }
  if (fs::exists(target, ec)) fs::remove(target, ec);
  fs::rename(staging, target, ec);
  if (ec) return fail(target.string() + ": cannot be put in place: " + ec.message());
  cleanup.path.clear();

  std::printf("%s: level %s, %zu entries, %" PRIu64 " bytes stored for %" PRIu64 "\n",
              target.string().c_str(), level.level.c_str(), planned.size(), total_out, total_in);
  for (const std::string& line : manifest.left_in_place)
    std::printf("left in place: %s is not in the new tree; a CSD cannot delete it\n", line.c_str());
  return kOk;
}

}  // namespace csdkit::csd
