// Removing a folder and everything in it from a signal handler.
//
// `csdkit build` makes a CSD in a hidden folder and renames it into place
// when complete; a signal that ends the build must remove that folder, and
// a signal handler may call only async-signal-safe functions. So this walks
// the tree with openat, getdents64, unlinkat and close alone: no allocation,
// no stdio, no std::filesystem. Links are removed, never followed. Files that
// other threads create while it runs are caught by repeating the pass a few
// times; the depth is bounded (a CSD entry has at most 78 characters, so at
// most 39 folders).
#pragma once

namespace csdkit::platform {

// Removes `name` in the folder `folder` (a descriptor) and all beneath it.
// 0, or the errno value of the last removal that failed.
int remove_tree_at(int folder, const char* name);

}  // namespace csdkit::platform
