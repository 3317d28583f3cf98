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
// written. The CSD is made in a hidden folder ".NAME.partial-PID" beside
// CSD_DIR and renamed to it when complete, so a failed build leaves no half
// CSD. The folder is registered with the program's signal guard
// (platform/process_guard.h), which removes it when SIGINT, SIGTERM or
// SIGHUP ends the build; one left by a build that was killed outright is
// removed by the next build of the same CSD_DIR once no process of its
// number exists. CSD_DIR may not lie inside NEW_DIR or OLD_DIR, whose walk
// would take in the CSD. The result does not depend on the number of
// workers.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <set>
#include <vector>

#include "common/ordered_work.h"
#include "csd/csd_files.h"
#include "csdkit/sais60.h"
#include "platform/file_io.h"
#include "platform/file_layer.h"
#include "platform/process_guard.h"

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

// `inner` is `outer` or lies beneath it (compared as the file system sees
// them, through the nearest part of `inner` that exists).
bool lies_inside(const std::string& outer, const std::string& inner) {
  struct stat o {};
  if (::stat(outer.c_str(), &o) != 0) return false;
  fs::path p = fs::absolute(inner).lexically_normal();
  for (;;) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && st.st_dev == o.st_dev && st.st_ino == o.st_ino) return true;
    const fs::path parent = p.parent_path();
    if (parent == p || p.empty()) return false;
    p = parent;
  }
}

// Removes the hidden folders ".NAME.partial-PID" beside the CSD that builds
// left when they were killed outright (no process PID exists any more).
void sweep_stale_partials(const fs::path& parent, const std::string& name) {
  const std::string prefix = "." + name + ".partial-";
  std::error_code ec;
  for (fs::directory_iterator it(parent.empty() ? fs::path(".") : parent, ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string found = it->path().filename().string();
    if (found.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = found.substr(prefix.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
        digits.size() > 9)
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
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
void make_entry(const std::string& source, const std::string& target, Planned& p,
                std::atomic<std::uint64_t>& read_bytes) {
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
      read_bytes += static_cast<std::uint64_t>(n);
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
    // Out of memory is the machine's, not this file's: it ends the whole
    // build with one line, as the thread helper carries it to the caller.
    if (e == Error::out_of_memory) {
      ops.close(in);
      ::close(out);
      throw std::bad_alloc();
    }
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

BuildReport build(const BuildOptions& options) {
  BuildReport report;
  auto fail = [&](const std::string& text) {
    report.error = text;
    return report;
  };
  auto problem = [&](ProblemKind kind, const std::string& file, const std::string& what) {
    report.problems.push_back({kind, file, 0, what});
    if (options.on_problem) options.on_problem(report.problems.back());
  };
  const std::string new_dir = with_slash(options.new_dir);
  const std::string level_path = new_dir + native(kLevelEntry);
  const LevelFile level = read_level(level_path);
  if (!level.accepted || !level.has_number)
    return fail(level_path + ": not an acceptable level file: it " + level.problem);
  report.level = level.level;
  if (lies_inside(new_dir, options.csd_dir) ||
      (!options.base_dir.empty() && lies_inside(options.base_dir, options.csd_dir)))
    return fail(options.csd_dir + ": lies inside the tree it would be made from");

  std::vector<std::string> files, odd;
  std::string error;
  if (!walk(new_dir, files, odd, error)) return fail(error);
  std::set<std::string> in_new(files.begin(), files.end());

  // Every name must be one the installer takes whole.
  for (const std::string& rel : odd)
    problem(ProblemKind::entry_name, new_dir + rel, "not a regular file or folder");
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
      problem(ProblemKind::entry_name, rel, "the name " + why);
      continue;
    }
    p.copied = installer::is_copied_entry(p.line);
    planned.push_back(std::move(p));
  }
  if (!report.problems.empty()) {
    const std::size_t refused = report.problems.size();
    return fail("nothing was made: " + std::to_string(refused) + " name" +
                (refused == 1 ? "" : "s") + " the installer cannot take");
  }

  installer::Manifest manifest;
  if (!options.base_dir.empty()) {
    const std::string base = with_slash(options.base_dir);
    std::vector<std::string> base_files, base_odd;
    if (!walk(base, base_files, base_odd, error)) return fail(error);
    std::vector<Planned> changed;
    for (Planned& p : planned)
      if (p.line == kLevelEntry || !same_bytes(new_dir + p.relative, base + p.relative))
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
      if (!fs::is_directory(folder, ec)) {
        report.notes.push_back(p.line +
                               " goes into a folder the base does not have; the installer does "
                               "not make folders");
        if (options.on_note) options.on_note(report.notes.back());
      }
    }
  }
  // The level file last.
  std::stable_partition(planned.begin(), planned.end(),
                        [](const Planned& p) { return p.line != kLevelEntry; });

  // The CSD is made beside its place and renamed there when complete.
  const fs::path target = fs::path(with_slash(options.csd_dir)).parent_path();
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) {
    if (!fs::is_directory(target, ec) || !fs::is_empty(target, ec))
      return fail(target.string() + ": exists and is not an empty folder");
  }
  const std::string name = target.filename().string();
  sweep_stale_partials(target.parent_path(), name);
  const std::string hidden = "." + name + ".partial-" + std::to_string(::getpid());
  const fs::path staging = target.parent_path() / hidden;
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) return fail(staging.string() + ": cannot be made: " + ec.message());
  // Removed by the destructor when the build fails, by the signal guard
  // when a signal ends it.
  platform::Fd parent;
  platform::open_folder(target.parent_path().empty() ? "." : target.parent_path().string(), parent);
  struct Cleanup {
    fs::path path;
    int slot = -1;
    ~Cleanup() {
      platform::ProcessGuard::forget(slot);
      std::error_code ignored;
      if (!path.empty()) fs::remove_all(path, ignored);
    }
  } cleanup{staging};
  if (parent) cleanup.slot = platform::ProcessGuard::remember_tree(parent.get(), hidden.c_str());
  for (const Planned& p : planned) {
    fs::create_directories((staging / p.relative).parent_path(), ec);
    if (ec) return fail((staging / p.relative).parent_path().string() + ": " + ec.message());
  }

  const int jobs = options.jobs > 0 ? options.jobs : default_workers();
  std::atomic<std::uint64_t> read_bytes{0};
  Progress progress;
  progress.files_total = planned.size();
  for (const Planned& p : planned) {
    struct stat st {};
    if (::stat((new_dir + p.relative).c_str(), &st) == 0)
      progress.bytes_total += static_cast<std::uint64_t>(st.st_size);
  }
  auto show = [&] {
    if (!options.progress) return;
    progress.bytes_done = read_bytes.load();
    options.progress(progress);
  };
  // The digest is set up here, before the workers start (see Sha256).
  { installer::Sha256 ready; }
  OrderedWork job;
  job.work = [&](std::size_t i, int) {
    make_entry(new_dir + planned[i].relative, (staging / planned[i].relative).string(), planned[i],
               read_bytes);
  };
  job.done = [&](std::size_t i) {
    progress.files_done = i + 1;
    const Planned& p = planned[i];
    if (!p.failure.empty()) {
      problem(ProblemKind::write_failed, p.line, p.failure);
      return;
    }
    report.bytes_in += p.size;
    report.bytes_stored += p.stored;
    BuiltFile f{p.line, p.copied ? EntryKind::copy : EntryKind::expand, p.size, p.stored};
    if (options.on_file) options.on_file(f);
    report.files.push_back(std::move(f));
  };
  if (options.progress) job.tick = show;
  run_in_order(planned.size(), jobs, job);
  show();
  if (!report.problems.empty()) return fail("nothing was made");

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
  for (const auto& [file, text] :
       {std::pair<std::string, std::string>{installer::SERVICE_LIST_NAME, list},
        {installer::MANIFEST_NAME, installer::format_manifest(manifest)}}) {
    const std::string path = (staging / file).string();
    struct timespec times[2] = {newest, newest};
    if (!write_whole_file(path, text) || ::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
      return fail(path + ": cannot be written");
  }
  if (fs::exists(target, ec)) fs::remove(target, ec);
  fs::rename(staging, target, ec);
  if (ec) return fail(target.string() + ": cannot be put in place: " + ec.message());
  cleanup.path.clear();

  report.csd_dir = target.string();
  report.left_in_place = manifest.left_in_place;
  return report;
}

}  // namespace csdkit::csd
