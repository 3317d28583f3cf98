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
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "csd/commands.h"
#include "csd/csd.h"
#include "csd/parallel.h"
#include "platform/file_io.h"
#include "platform/replace_file.h"

namespace csdkit::csd {

int extract_csd(const std::string& csd_dir, const std::string& out_dir, int jobs) {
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
  if (ec) {
    std::fprintf(stderr, "csdkit: extract: %s: cannot be made: %s\n", out_dir.c_str(),
                 ec.message().c_str());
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
    const std::filesystem::path place = out + native(e.piece.text);
    std::filesystem::create_directories(place.parent_path(), ec);
    if (ec) refused[i] = "its folder cannot be made: " + ec.message();
  }

  if (jobs <= 0) jobs = default_jobs();
  std::vector<Decoder> decoders(static_cast<std::size_t>(jobs));
  std::vector<std::string> failures(csd.entries.size());
  run_in_order(
      csd.entries.size(), jobs,
      [&](std::size_t i, int worker) {
        const Entry& e = csd.entries[i];
        if (!refused[i].empty() || last[e.piece.text] != i) return;
        const std::string place = out + native(e.piece.text);
        platform::FileReplacement file;
        if (int error = file.begin(place.c_str()); error != 0) {
          failures[i] = std::string("cannot be created: ") + std::strerror(error);
          return;
        }
        const platform::FileOps& ops = platform::file_ops();
        WriteCallback sink = [&](const std::uint8_t* data, std::size_t size) {
          long n = ops.write(file.fd(), data, size);
          return n >= 0 && static_cast<std::size_t>(n) == size;
        };
        const Examined x = examine(csd, e, decoders[static_cast<std::size_t>(worker)], &sink);
        failures[i] = examined_problem(x);
        if (!failures[i].empty()) return;
        if (ops.copy_times(e.source.c_str(), file.temporary().c_str()) != 0) {
          failures[i] = "cannot be given the CSD file's times";
          return;
        }
        if (int error = file.commit(); error != 0)
          failures[i] = std::string("cannot be put in place: ") + std::strerror(error);
      },
      [&](std::size_t i) {
        const Entry& e = csd.entries[i];
        const std::string why = !refused[i].empty() ? refused[i] : failures[i];
        if (!why.empty())
          std::printf("line %d %s: %s; not written\n", e.piece.line,
                      e.piece.text.empty() ? "(empty)" : e.piece.text.c_str(), why.c_str());
      },
      "csdkit: extract");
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
