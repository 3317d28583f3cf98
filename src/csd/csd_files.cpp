// Opening a CSD and reading its entries' files: see csd_files.h.
#include "csd/csd_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>

#include "common/ordered_work.h"
#include "csdkit/sais60.h"
#include "installer/decode_file.h"
#include "platform/file_io.h"
#include "platform/quiet_read.h"

namespace csdkit::csd {

std::string native(const std::string& path) {
  return platform::native_path(path.c_str());
}

// Strips trailing slashes and adds exactly one; an empty path becomes "/".
std::string with_slash(const std::string& directory) {
  std::string d = directory;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  if (d.empty() || d.back() != '/') d += '/';
  return d;
}

// Resolves against the working directory and removes "." and ".." lexically, without following
// links. "/w/csd/./x/" gives "/w/csd/x"; "/" stays "/".
std::string absolute_folder(const std::string& directory) {
  std::string d = std::filesystem::absolute(directory).lexically_normal().string();
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

// Opens with "wb", so an existing file is truncated; a failed write or close returns false and may
// leave a partial file.
bool write_whole_file(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

// Any value other than copy prints as "expand".
const char* to_string(EntryKind kind) {
  return kind == EntryKind::copy ? "copy" : "expand";
}

// The texts are the enumerators' own names, as scripts see them; "" only for a value outside the
// enum.
const char* to_string(ManifestMatch match) {
  switch (match) {
    case ManifestMatch::none:
      return "none";
    case ManifestMatch::ok:
      return "ok";
    case ManifestMatch::mismatch:
      return "mismatch";
    case ManifestMatch::not_listed:
      return "not_listed";
  }
  return "";
}

// One text per ProblemKind, spelt like the enumerator; "" only for a value outside the enum.
const char* to_string(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::cannot_open:
      return "cannot_open";
    case ProblemKind::level_file:
      return "level_file";
    case ProblemKind::list_file:
      return "list_file";
    case ProblemKind::manifest_file:
      return "manifest_file";
    case ProblemKind::entry_name:
      return "entry_name";
    case ProblemKind::refused:
      return "refused";
    case ProblemKind::source_missing:
      return "source_missing";
    case ProblemKind::source_unusable:
      return "source_unusable";
    case ProblemKind::source_unreadable:
      return "source_unreadable";
    case ProblemKind::does_not_expand:
      return "does_not_expand";
    case ProblemKind::reaches_back:
      return "reaches_back";
    case ProblemKind::out_of_memory:
      return "out_of_memory";
    case ProblemKind::manifest_mismatch:
      return "manifest_mismatch";
    case ProblemKind::not_in_manifest:
      return "not_in_manifest";
    case ProblemKind::marker_missing:
      return "marker_missing";
    case ProblemKind::level_older:
      return "level_older";
    case ProblemKind::level_unknown:
      return "level_unknown";
    case ProblemKind::destination:
      return "destination";
    case ProblemKind::no_space:
      return "no_space";
    case ProblemKind::package_step:
      return "package_step";
    case ProblemKind::write_failed:
      return "write_failed";
  }
  return "";
}

// Fields past size are filled only for an accepted file, and has_number is false for one that is
// not. The identity is hex: four digits, three two-digit bytes, then the tail bytes run together,
// e.g. 0x12, {1,2,3}, {0xab,0xcd} gives "0012 01 02 03 abcd".
LevelFile level_from(const installer::LevelInfo& l) {
  LevelFile f;
  f.accepted = l.accepted;
  f.has_number = l.accepted && l.has_number;
  f.problem = l.problem;
  f.size = static_cast<std::uint64_t>(l.size);
  if (!l.accepted) return f;
  f.record_offset = l.record_offset;
  f.level = l.level;
  f.number = l.number;
  char text[96];
  std::snprintf(text, sizeof text, "%04x %02x %02x %02x ", l.identity16, l.identity_bytes[0],
                l.identity_bytes[1], l.identity_bytes[2]);
  f.identity = text;
  for (std::uint8_t b : l.identity_tail) {
    std::snprintf(text, sizeof text, "%02x", b);
    f.identity += text;
  }
  f.description = l.description;
  return f;
}

// Opens the file by path, reads it in 4 KiB pieces and judges the bytes with read_level_content.
// Reading stops at end of file or as soon as more than LEVEL_FILE_MAX bytes are held, which may
// overshoot by up to one piece.
LevelFile read_level(const std::string& path, std::string* bytes) {
  platform::Fd file;
  struct stat st {};
  if (int error = platform::open_source_path(native(path), file, st); error != 0) {
    LevelFile f;
    f.problem = error == ENOENT ? std::string("is missing")
                                : std::string("cannot be opened: ") + platform::error_text(error);
    return f;
  }
  platform::read_without_access_time(file.get());
  std::string content;
  std::uint8_t buffer[4096];
  // One byte past the largest accepted size tells a longer file.
  while (content.size() <= static_cast<std::size_t>(installer::LEVEL_FILE_MAX)) {
    const long n = platform::read_some(file.get(), buffer, sizeof buffer);
    // A read error keeps found and the size stat gave; errno is read right after the failing read.
    if (n < 0) {
      LevelFile f;
      f.found = true;
      f.size = static_cast<std::uint64_t>(st.st_size);
      f.problem = std::string("cannot be read: ") + platform::error_text(errno);
      return f;
    }
    if (n == 0) break;
    content.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  }
  LevelFile f = read_level_content(content);
  // The size the file has, not the part of it that was read.
  f.size = std::max<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), content.size());
  // Bytes are handed out only on this path; on failure *bytes is left as it was.
  if (bytes != nullptr) *bytes = std::move(content);
  return f;
}

LevelFile read_level_file(const std::string& path, std::string* content) {
  return read_level(path, content);
}

// found is true whatever the content, since bytes were given; acceptance is in accepted and
// problem.
LevelFile read_level_content(const std::string& content) {
  LevelFile f = level_from(installer::inspect_level_content(
      {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}));
  f.found = true;
  f.size = content.size();
  return f;
}

namespace {

// Why service.sha could not be read, where its kind says more than the
// reader's "cannot be opened".
std::string manifest_kind_problem(int root) {
  // Not following links, relative to the CSD's root. An entry that cannot be statted, or a regular
  // file, gives "" so the reader's own message is kept.
  struct stat st {};
  if (::fstatat(root, installer::MANIFEST_NAME, &st, AT_SYMLINK_NOFOLLOW) != 0) return "";
  if (S_ISDIR(st.st_mode)) return "is a folder, not a file";
  if (S_ISLNK(st.st_mode)) return "is a symbolic link, which is not followed";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  return "";
}

}  // namespace

// Csd owns its State through unique_ptr and can only be moved; these members are defined here,
// where State is complete.
Csd::Csd(std::unique_ptr<State> state) : state_(std::move(state)) {}
Csd::Csd(Csd&&) noexcept = default;
Csd& Csd::operator=(Csd&&) noexcept = default;
Csd::~Csd() = default;

Csd Csd::open(const std::string& dir) {
  // The digest is set up here, on the calling thread, before any worker
  // hashes an entry (see Sha256).
  { installer::Sha256 ready; }
  auto s = std::make_unique<State>();
  s->dir = with_slash(dir);
  s->root_error = platform::open_folder(s->dir, s->root);
  // The error text is set only on failure; check() reports it as the whole result.
  if (s->root_error != 0)
    s->error = std::string("cannot be opened: ") + platform::error_text(s->root_error);
  s->level_path = s->dir + native(kLevelEntry);
  // Without the root the level file is reported missing rather than read.
  if (s->root_error == 0)
    s->level = read_level(s->level_path);
  else
    s->level.problem = "is missing";

  std::vector<installer::ListPiece> pieces;
  if (s->root_error == 0)
    s->list = installer::read_service_list((s->dir + installer::SERVICE_LIST_NAME).c_str(), pieces);
  for (installer::ListPiece& piece : pieces) {
    Entry e;
    e.copied = installer::is_copied_entry(piece.text);
    e.origin = native(piece.text);
    e.name_problem = installer::entry_name_problem(piece.text);
    if (piece.cut)
      e.name_problem = "is a piece of line " + std::to_string(piece.line) +
                       ", which is longer than " + std::to_string(installer::ENTRY_NAME_MAX) +
                       " characters: the installer reads it as several entries";
    e.readable_name = !piece.text.empty() && installer::stays_inside(piece.text);
    e.piece = std::move(piece);
    // listed is the public view of each entry (name, line, kind, name problem) and stays
    // index-aligned with entries.
    s->listed.push_back({e.piece.text, e.piece.line, e.copied ? EntryKind::copy : EntryKind::expand,
                         e.name_problem});
    s->entries.push_back(std::move(e));
  }
  if (s->root_error == 0) {
    s->manifest_state = installer::read_manifest((s->dir + installer::MANIFEST_NAME).c_str(),
                                                 s->manifest, s->manifest_problem);
    // For a manifest that is a folder, a link or not a regular file, that kind replaces the
    // reader's message.
    if (s->manifest_state == installer::ManifestRead::BAD) {
      const std::string kind = manifest_kind_problem(s->root.get());
      if (!kind.empty()) s->manifest_problem = kind;
    }
  }
  return Csd(std::move(s));
}

const std::string& Csd::dir() const {
  return state_->dir;
}
const std::string& Csd::error() const {
  return state_->error;
}
const LevelFile& Csd::level() const {
  return state_->level;
}
bool Csd::list_opened() const {
  return state_->list != installer::ListRead::CANNOT_OPEN;
}
bool Csd::list_complete() const {
  return state_->list == installer::ListRead::OK;
}
ManifestState Csd::manifest_state() const {
  // ABSENT, and any value not handled, maps to absent.
  switch (state_->manifest_state) {
    case installer::ManifestRead::OK:
      return ManifestState::ok;
    case installer::ManifestRead::BAD:
      return ManifestState::unreadable;
    case installer::ManifestRead::ABSENT:
      break;
  }
  return ManifestState::absent;
}
const std::string& Csd::manifest_problem() const {
  return state_->manifest_problem;
}
const std::vector<ListedEntry>& Csd::entries() const {
  return state_->listed;
}
const std::vector<std::string>& Csd::left_in_place() const {
  return state_->manifest.left_in_place;
}

// Like the installer's read, plus a shared byte counter for progress and a cancel flag checked on
// each read.
Examined examine(const CsdState& csd, const Entry& entry, Decoder& decoder,
                 const WriteCallback* sink, std::atomic<std::uint64_t>* read_bytes,
                 const std::atomic<bool>* cancel) {
  Examined e;
  const installer::ManifestFile* expected =
      csd.has_manifest() ? csd.manifest.find(entry.piece.text) : nullptr;
  // Opened as the installer opens it: beneath the CSD's directory, through
  // no link, a regular file only.
  platform::Fd in;
  struct stat st {};
  const int error = csd.root_error != 0
                        ? csd.root_error
                        : platform::open_source_beneath(csd.root.get(), entry.origin, in, st);
  if (error != 0) {
    // Only ENOENT counts as missing; every other open error makes the source unusable.
    e.failure_kind = error == ENOENT ? ProblemKind::source_missing : ProblemKind::source_unusable;
    e.failure = error == ENOENT                       ? std::string("is missing")
                : error == platform::FILE_NOT_REGULAR ? std::string("is not a regular file")
                : error == platform::FILE_PASSES_LINK
                    ? std::string("is reached through a symbolic link, which the installer refuses")
                    : std::string("cannot be opened: ") + platform::error_text(error);
    return e;
  }
  platform::read_without_access_time(in.get());
  e.found = true;
  e.packed_size = static_cast<std::uint64_t>(st.st_size);
  e.mtime = st.st_mtim.tv_sec;
  e.atime_ns = st.st_atim;
  e.mtime_ns = st.st_mtim;
  auto read = [&](std::uint8_t* buffer, std::size_t size) -> long {
    // Once cancel is set, the next read returns -1, so a copy ends as "cannot be read" and a
    // decode fails.
    if (cancel != nullptr && *cancel) return -1L;
    const long n = platform::file_ops().read(in.get(), buffer, size);
    // The atomic counter is shared by all workers and adds every byte read, copied or packed.
    if (n > 0 && read_bytes != nullptr) *read_bytes += static_cast<std::uint64_t>(n);
    return n;
  };

  installer::Sha256 sha;
  bool sink_failed = false;
  auto take = [&](const std::uint8_t* data, std::size_t size) {
    sha.update(data, size);
    e.size += size;
    if (sink != nullptr && !sink_failed && !(*sink)(data, size)) sink_failed = true;
    return !sink_failed;
  };

  if (entry.copied) {
    std::uint8_t buffer[65536];
    for (;;) {
      long n = read(buffer, sizeof buffer);
      if (n < 0) {
        e.failure_kind = ProblemKind::source_unreadable;
        e.failure = "cannot be read";
        break;
      }
      if (n == 0) {
        e.complete = true;
        break;
      }
      if (!take(buffer, static_cast<std::size_t>(n))) break;
    }
  } else {
    decoder.clear_window();
    const DecodeOutcome outcome = installer::decode_file(decoder, read, take, INSTALLER_SEED);
    // Without an arena the result returns early, with no digest, refreshed stamps or manifest
    // match.
    if (outcome.cause == installer::NO_ARENA) {
      e.failure_kind = ProblemKind::out_of_memory;
      e.failure = "out of memory: no room for the installer's decode arena";
      return e;
    }
    const Error decoded = outcome.error;
    if (decoded == Error::ok && decoder.stats().reached_before_start) {
      // The installer expands it after the file before it in its window;
      // what it gives there cannot be known from this file alone.
      e.failure_kind = ProblemKind::reaches_back;
      e.failure =
          "reaches back before its own start, so it expands to what the file "
          "decoded before it leaves behind";
    } else if (decoded == Error::ok) {
      e.complete = true;
    } else if (!sink_failed) {
      // A read error inside the decoder keeps its own kind, so a failing file is not reported as a
      // bad stream.
      e.failure_kind = decoded == Error::out_of_memory ? ProblemKind::out_of_memory
                       : decoded == Error::read_failed ? ProblemKind::source_unreadable
                                                       : ProblemKind::does_not_expand;
      e.failure = decoded == Error::out_of_memory
                      ? "needs more memory than the installer's decode arena of " +
                            std::to_string(installer::DECODE_ARENA_SIZE) + " bytes"
                      : std::string("does not expand: ") + decoder.error_detail();
    }
  }
  // A sink failure overrides whatever kind the decode reported.
  if (sink_failed) {
    e.failure_kind = ProblemKind::write_failed;
    e.failure = "cannot be written";
  }
  e.digest = sha.finish();
  // The stamps as the source shows them once read, as the installer takes them.
  if (::fstat(in.get(), &st) == 0) {
    e.atime_ns = st.st_atim;
    e.mtime_ns = st.st_mtim;
  }
  if (csd.has_manifest()) {
    if (expected == nullptr)
      e.match = Examined::NOT_LISTED;
    else if (e.complete)
      e.match = expected->digest == e.digest && expected->size == e.size ? Examined::MATCH
                                                                         : Examined::MISMATCH;
  }
  return e;
}

std::string examined_problem(const Examined& e) {
  if (!e.failure.empty()) return e.failure;
  if (e.match == Examined::NOT_LISTED) return "is not in the manifest";
  if (e.match == Examined::MISMATCH)
    return "does not match the manifest: it gives " + std::to_string(e.size) +
           " bytes with SHA-256 " + installer::to_hex(e.digest).substr(0, 16) + "...";
  return "";
}

// Meant for when examined_problem is not empty. Without a failure, NOT_LISTED gives
// not_in_manifest and every other match gives manifest_mismatch.
ProblemKind examined_kind(const Examined& e) {
  if (!e.failure.empty()) return e.failure_kind;
  return e.match == Examined::NOT_LISTED ? ProblemKind::not_in_manifest
                                         : ProblemKind::manifest_mismatch;
}

// Size and SHA-256 are reported only for a complete result; otherwise size is 0 and the hash stays
// empty.
EntryReport entry_report(const Entry& entry, const Examined& x) {
  EntryReport r;
  r.name = entry.piece.text;
  r.line = entry.piece.line;
  r.kind = entry.copied ? EntryKind::copy : EntryKind::expand;
  r.found = x.found;
  r.packed_size = x.packed_size;
  r.mtime = static_cast<std::int64_t>(x.mtime);
  r.complete = x.complete;
  r.size = x.complete ? x.size : 0;
  if (x.complete) r.sha256 = installer::to_hex(x.digest);
  switch (x.match) {
    case Examined::NO_MANIFEST:
      r.manifest = ManifestMatch::none;
      break;
    case Examined::MATCH:
      r.manifest = ManifestMatch::ok;
      break;
    case Examined::MISMATCH:
      r.manifest = ManifestMatch::mismatch;
      break;
    case Examined::NOT_LISTED:
      r.manifest = ManifestMatch::not_listed;
      break;
  }
  return r;
}

void for_each_entry(const CsdState& csd, const Options& options,
                    const std::function<void(std::size_t, const EntryWorker&)>& work,
                    const std::function<void(std::size_t)>& done) {
  // jobs of 0 or less means default_workers().
  const int jobs = options.jobs > 0 ? options.jobs : default_workers();
  // One decoder per worker, picked by the worker's number, so no two entries share a decoder at
  // once.
  std::vector<Decoder> decoders(static_cast<std::size_t>(jobs));
  std::atomic<std::uint64_t> read_bytes{0};
  std::atomic<bool> cancel{false};
  std::size_t finished = 0;
  auto show = [&] {
    if (options.progress) options.progress({finished, csd.entries.size(), read_bytes.load(), 0});
  };
  OrderedWork job;
  job.work = [&](std::size_t i, int worker) {
    work(i, {decoders[static_cast<std::size_t>(worker)], &read_bytes, &cancel});
  };
  job.cancel = &cancel;
  job.done = [&](std::size_t i) {
    // finished is the index after the last entry passed to done, shown as the count in progress
    // lines.
    finished = i + 1;
    if (done) done(i);
  };
  if (options.progress) job.tick = show;
  run_in_order(csd.entries.size(), jobs, job);
  // A last progress line after all entries, even without a tick in between.
  show();
}

std::vector<Examined> examine_all(const CsdState& csd, const Options& options,
                                  const std::function<void(std::size_t, const Examined&)>& report) {
  // Sized first, so each worker writes only its own slot. An entry whose name is not readable
  // keeps a default Examined: not found, not complete, no failure text.
  std::vector<Examined> results(csd.entries.size());
  for_each_entry(
      csd, options,
      [&](std::size_t i, const EntryWorker& w) {
        if (csd.entries[i].readable_name)
          results[i] = examine(csd, csd.entries[i], w.decoder, nullptr, w.read_bytes, w.cancel);
      },
      [&](std::size_t i) {
        if (report) report(i, results[i]);
      });
  return results;
}

bool inside_csd(const CsdState& csd, const std::string& out) {
  // Compared as the file system sees them: the output folder, or the
  // nearest of its parents that exists, is the CSD or lies beneath it.
  struct stat csd_st {};
  // Without an opened CSD root there is nothing to compare, so the answer is false.
  if (csd.root_error != 0 || ::fstat(csd.root.get(), &csd_st) != 0) return false;
  std::filesystem::path p = std::filesystem::absolute(out).lexically_normal();
  for (;;) {
    struct stat st {};
    // Device and inode decide, so another spelling or a link to the CSD also counts. For
    // "/w/csd/sub/new" where "new" and "sub" do not exist, the walk reaches "/w/csd" and matches.
    if (::stat(p.c_str(), &st) == 0 && st.st_dev == csd_st.st_dev && st.st_ino == csd_st.st_ino)
      return true;
    // A path with no relative part is the root, the last place to check.
    if (!p.has_relative_path()) return false;
    std::filesystem::path parent = p.parent_path();
    if (parent == p) return false;
    p = parent;
  }
}

}  // namespace csdkit::csd
