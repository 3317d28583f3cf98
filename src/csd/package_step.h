// The installer's last step, predicted: after the list, csdinstall runs
// "QUILBEX <image>KELDO.PKG FULL.PKG" from the CSD's folder (with "MORVEX"
// before it when the product is installed), copies the KELDO.OUT it makes
// over KELDO.PKG, and ends with a failure when that did not happen. So the
// step needs FULL.PKG in the CSD, KELDO.PKG in the image (found as the
// installer finds image names, without regard to case where the exact name
// is not there), and the programs on PATH, where only absolute entries count
// (platform/program_search.h). `test` has no image and predicts the rest.
#pragma once

#include <string>
#include <vector>

#include "csd/csd_files.h"
#include "installer/install_paths.h"

namespace csdkit::csd {

// The image, for check; test passes none.
struct PackageImage {
  int root = -1;  // the image's folder, opened
  installer::TargetRoot target;
};

std::vector<Problem> predict_package_step(const CsdState& csd, const TestOptions& options,
                                          const PackageImage* image);

}  // namespace csdkit::csd
