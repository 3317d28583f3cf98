// csdkit extract: every file a CSD would install, written under a folder
// with '/' paths and the stamps the installer gives them (the CSD file's
// last-access and last-write times), without an image and without the
// installer.
//
// Entries are checked for escape as the installer checks them: one that is
// empty or reaches outside the folder is refused and nothing is written for
// it. Each file is written to a temporary beside its place and renamed there
// only when it is complete and matches the manifest, if the CSD has one. An
// entry listed twice is written once, as its last listing leaves it.
//
// The output folder may not be the CSD's folder or lie inside it: the
// expansions would replace the packed files they come from.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "csd/csd_files.h"
#include "installer/install_paths.h"
#include "platform/file_io.h"
#include "platform/file_layer.h"

namespace csdkit::csd {

namespace {

// Makes the folders of `relative` ('/' separators; its last name is the
// file's) beneath `root`, one at a time and through no link. 0 or an error.
int make_folders_beneath(int root, const std::string& relative) {
  std::string::size_type slash = relative.find('/');
  while (slash != std::string::npos) {
    const std::string folder = relative.substr(0, slash);
    platform::Fd parent;
    const std::string::size_type cut = folder.rfind('/');
    const std::string name = cut == std::string::npos ? folder : folder.substr(cut + 1);
    int at = root;
    if (cut != std::string::npos) {
      if (int error =
              platform::open_beneath(root, folder.substr(0, cut), O_RDONLY | O_DIRECTORY, parent);
          error != 0)
        return error;
      at = parent.get();
    }
    if (!name.empty() && ::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    slash = relative.find('/', slash + 1);
  }
  return 0;
}

}  // namespace

ExtractReport Csd::extract(const std::string& out_dir, const ExtractOptions& options) const {
  const State& csd = *state_;
  ExtractReport report;
  const std::string out = with_slash(out_dir);
  report.out_dir = out;
  if (csd.root_error != 0) {
    report.error = csd.dir + ": " + csd.error;
    return report;
  }
  if (csd.list != installer::ListRead::OK) {
    report.error = csd.dir + installer::SERVICE_LIST_NAME + ": cannot be " +
                   (csd.list == installer::ListRead::CANNOT_OPEN ? "opened" : "read");
    return report;
  }
  if (csd.manifest_state == installer::ManifestRead::BAD) {
    report.error = csd.dir + installer::MANIFEST_NAME + ": " + csd.manifest_problem;
    return report;
  }
  // Written into the CSD, the expansions would replace the packed files
  // they come from.
  if (inside_csd(csd, out_dir)) {
    report.error = out_dir +
                   ": is the CSD's folder or inside it, where the expanded files "
                   "would replace the CSD's own";
    return report;
  }
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  platform::Fd out_root;
  if (int error = ec ? ec.value() : platform::open_folder(out, out_root); error != 0) {
    report.error = out_dir + ": cannot be made or opened: " + platform::error_text(error);
    return report;
  }

  // The last listing of each entry is the one that counts; its folders are
  // made before the workers start.
  std::map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < csd.entries.size(); ++i) last[csd.entries[i].piece.text] = i;
  std::vector<std::string> refused(csd.entries.size());
  for (std::size_t i = 0; i < csd.entries.size(); ++i) {
    const Entry& e = csd.entries[i];
    if (!e.readable_name) {
      refused[i] = e.piece.text.empty() ? "is an empty line"
                                        : "names a file outside the folder it is applied to";
      continue;
    }
    if (int error = make_folders_beneath(out_root.get(), e.origin); error != 0)
      refused[i] = std::string("its folder cannot be made: ") + platform::error_text(error);
  }

  std::vector<Examined> results(csd.entries.size());
  std::vector<std::string> failures(csd.entries.size());
  auto work = [&](std::size_t i, const EntryWorker& w) {
    const Entry& e = csd.entries[i];
    if (!refused[i].empty() || last.at(e.piece.text) != i) return;
    // Written beneath OUT_DIR through no link, as the installer writes
    // beneath the image.
    platform::Place place;
    platform::Replacement file;
    int error = platform::place_beneath(out_root.get(), e.origin, place);
    if (error == 0) error = file.begin(place);
    if (error != 0) {
      failures[i] = std::string("cannot be created: ") + platform::error_text(error);
      return;
    }
    WriteCallback sink = [&](const std::uint8_t* data, std::size_t size) {
      return file.write(data, size) == 0;
    };
    results[i] = examine(csd, e, w.decoder, &sink, w.read_bytes, w.cancel);
    failures[i] = examined_problem(results[i]);
    if (!failures[i].empty()) return;
    file.set_times(results[i].atime_ns, results[i].mtime_ns);
    if (int committed = file.commit(); committed != 0)
      failures[i] = std::string("cannot be put in place: ") + platform::error_text(committed);
  };
  auto done = [&](std::size_t i) {
    const Entry& e = csd.entries[i];
    if (!refused[i].empty()) {
      report.problems.push_back({ProblemKind::refused, e.piece.text, e.piece.line, refused[i]});
    } else if (!failures[i].empty()) {
      const ProblemKind kind =
          results[i].failure.empty() && results[i].match == Examined::NO_MANIFEST
              ? ProblemKind::write_failed
              : examined_kind(results[i]);
      report.problems.push_back({kind, e.piece.text, e.piece.line, failures[i]});
    } else {
      if (last.at(e.piece.text) == i) {
        ++report.written;
        report.bytes_written += results[i].size;
      }
      return;
    }
    if (options.on_problem) options.on_problem(report.problems.back());
  };
  for_each_entry(csd, options, work, done);
  return report;
}

}  // namespace csdkit::csd
