// The package-file step predicted: see package_step.h.
#include "csd/package_step.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/environment.h"
#include "platform/file_layer.h"
#include "platform/program_search.h"

namespace csdkit::csd {

namespace {

// FULL.PKG is looked up in the CSD's own folder. KELDO.PKG is looked up in the image, spelt as
// image_name finds it.
constexpr const char* kFullPackage = "FULL.PKG";
constexpr const char* kPackage = "KELDO.PKG";
constexpr const char* kNotUpdated = ", so the package file KELDO.PKG would not be updated";

Problem package_problem(const std::string& file, const std::string& what) {
  return {ProblemKind::package_step, file, 0, what + kNotUpdated};
}

}  // namespace

std::vector<Problem> predict_package_step(const CsdState& csd, const TestOptions& options,
                                          const PackageImage* image) {
  std::vector<Problem> problems;
  // The CSD's folder is opened only when root_error is 0. Without it there is no csd.root to
  // search, so the FULL.PKG check is skipped.
  if (csd.root_error == 0) {
    platform::Fd file;
    struct stat st {};
    const int error = platform::open_source_beneath(csd.root.get(), kFullPackage, file, st);
    // ENOENT gets the plain "is not in the CSD". Any other error quotes its platform text.
    if (error != 0)
      problems.push_back(package_problem(
          kFullPackage, error == ENOENT ? std::string("is not in the CSD")
                                        : std::string("cannot be opened in the CSD: ") +
                                              platform::error_text(error)));
  }
  // test passes no image, and a root of -1 means no opened image folder. Either way the KELDO.PKG
  // check is skipped.
  if (image != nullptr && image->root >= 0) {
    const std::string spelt = installer::image_name(image->root, image->target, kPackage);
    platform::Fd file;
    struct stat st {};
    const int error = platform::open_source_beneath(image->root, spelt, file, st);
    if (error != 0)
      problems.push_back(package_problem(
          kPackage, error == ENOENT ? std::string("is not in the image")
                                    : std::string("cannot be opened in the image: ") +
                                          platform::error_text(error)));
  }
  const std::string not_found =
      "is not found in an absolute folder of PATH (the installer looks nowhere else)";
  // options.path, when set, stands in for the environment. An unset PATH becomes "", where
  // find_program finds nothing, so each program checked below is reported.
  const std::string path =
      options.path ? *options.path : platform::environment_value("PATH").value_or("");
  // MORVEX is checked only when the product is installed. Its problem names a consequence of its
  // own instead of kNotUpdated.
  if (options.installed && platform::find_program("MORVEX", path).empty())
    problems.push_back({ProblemKind::package_step, "MORVEX", 0,
                        not_found + ", so the product's update program would not run"});
  if (platform::find_program("QUILBEX", path).empty())
    problems.push_back(package_problem("QUILBEX", not_found));
  return problems;
}

}  // namespace csdkit::csd
