// What an apply will do, worked out before anything is made: the
// installer's checks on the CSD and the image, and the list of files the
// commit puts in place, in the order it puts them.
//
// The checks are csdinstall's own, through its code: the marker file found
// as the image spells it; the levels compared with compare_level_contents
// (older refused, the same or newer accepted, unknown refused); every list
// line planned with plan_entry and pointed at the image's spelling with
// apply_image_names; the manifest's entry for every line when the CSD has
// one. Where csdinstall would stop part way (a destination folder missing, a
// folder where a file should go, a name through a link), apply refuses
// before it starts, since it must not stop part way.
//
// The commit order is the list's, with the level file moved to the end (an
// image whose level file is new is one whose files are all new) and the
// package file after it. A file named by two lines is staged twice (the
// decoder's window runs through every line) but committed once, from its
// last line.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "csd/apply_site.h"
#include "csdkit/apply.h"
#include "csdkit/csd.h"
#include "installer/manifest.h"
#include "installer/service_list.h"
#include "platform/file_layer.h"

namespace csdkit::csd {

struct PlanItem {
  enum Kind { ENTRY, LEVEL, PACKAGE };
  Kind kind = ENTRY;
  installer::ListEntry list;                       // ENTRY, LEVEL: the planned list line
  const installer::ManifestFile* expected = nullptr;
  std::string target;  // beneath the image folder, as the image spells it
  bool exists = false;
  bool superseded = false;  // a later line names the same file
};

struct Plan {
  std::optional<Csd> csd;  // read as the CSD commands read it
  platform::Fd root;        // the CSD's folder, opened
  installer::Manifest manifest;
  bool has_manifest = false;
  std::string csd_path;   // the CSD folder's real path
  std::string target_dir;  // the image's path with a '/' at its end
  std::vector<PlanItem> items;         // list order, then the package file
  std::vector<std::size_t> commit;     // indexes into items, in commit order
  std::string old_level;
  std::string new_level;
  bool same_level = false;
};

// Runs the checks; false with the report's failure, error and problems set.
bool make_plan(const std::string& csd_dir, ImageSite& site, Plan& plan, ApplyReport& report);

}  // namespace csdkit::csd
