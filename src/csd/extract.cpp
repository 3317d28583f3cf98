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
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "csd/commands.h"
#include "csd/csd.h"
#include "csd/parallel.h"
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

int extract_csd(const std::string& csd_dir, const std::string& out_dir, int jobs, bool progress) {
  const Csd csd = open_csd(csd_dir);
  if (csd.list != installer::ListRead::OK) {
    std::fprintf(stderr, "csdkit: extract: %s%s: cannot be %s\n", csd.dir.c_str(),
                 installer::SERVICE_LIST_NAME,
                 csd.list == installer::ListRead::CANNOT_OPEN ? "opened" : "read");
    return kProblem;
  }
  if (csd.manifest_state == installer::ManifestRead::BAD) {
    std::fprintf(stderr, "csdkit: extract: %s%s: %s\n", csd.dir.c_str(), installer::MANIFEST_NAME,
                 csd.manifest_problem.c_str());
    return kProblem;
  }
  const std::string out = with_slash(out_dir);
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  platform::Fd out_root;
  if (int error = ec ? ec.value() : platform::open_folder(out, out_root); error != 0) {
    std::fprintf(stderr, "csdkit: extract: %s: cannot be made or opened: %s\n", out_dir.c_str(),
                 platform::error_text(error));
    return kProblem;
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

  if (jobs <= 0) jobs = default_jobs();
  std::vector<Decoder> decoders(static_cast<std::size_t>(jobs));
  std::vector<std::string> failures(csd.entries.size());
  run_in_order(
      csd.entries.size(), jobs,
      [&](std::size_t i, int worker) {
        const Entry& e = csd.entries[i];
        if (!refused[i].empty() || last[e.piece.text] != i) return;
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
        const Examined x = examine(csd, e, decoders[static_cast<std::size_t>(worker)], &sink);
        failures[i] = examined_problem(x);
        if (!failures[i].empty()) return;
        file.set_times(x.atime_ns, x.mtime_ns);
        if (int committed = file.commit(); committed != 0)
          failures[i] = std::string("cannot be put in place: ") + platform::error_text(committed);
      },
      [&](std::size_t i) {
        const Entry& e = csd.entries[i];
        const std::string why = !refused[i].empty() ? refused[i] : failures[i];
        if (!why.empty())
          std::printf("line %d %s: %s; not written\n", e.piece.line,
                      e.piece.text.empty() ? "(empty)" : e.piece.text.c_str(), why.c_str());
      },
      progress ? "csdkit: extract" : "");
  int problems = 0;
  std::size_t written = 0;
  for (std::size_t i = 0; i < csd.entries.size(); ++i) {
    if (!refused[i].empty() || !failures[i].empty())
      ++problems;
    else if (last[csd.entries[i].piece.text] == i)
      ++written;
  }
  std::printf("%zu file%s written under %s", written, written == 1 ? "" : "s", out.c_str());
  if (problems != 0) std::printf(", %d entr%s not", problems, problems == 1 ? "y" : "ies");
  std::printf("\n");
  return problems == 0 ? kOk : kProblem;
}

}  // namespace csdkit::csd
