// One change at a time per image folder.
//
// Two programs that change one image at once (two installs, an install and
// an apply) would interleave their replacements and their package-file
// updates; the package file could end up half of one run and half of the
// other. So each takes an exclusive advisory lock, flock(2), on the image
// folder it has opened, before its first change, and holds it until it ends.
//
// The lock is on the folder's descriptor itself: no lock file is made, so
// the image gains nothing, and a user who may write only some of its folders
// is not stopped by a file they could not create. The lock goes when the
// descriptor is closed (or the process ends, however it ends), so a killed
// run never leaves the image locked.
#pragma once

namespace csdkit::platform {

// Takes an exclusive lock on the opened folder `folder`, trying for up to
// `wait_ms` milliseconds: 0, EWOULDBLOCK when another process still holds it
// after that, or another errno value.
int lock_folder(int folder, int wait_ms);

// How long a second run waits for the first before it refuses.
inline constexpr int IMAGE_LOCK_WAIT_MS = 2000;

}  // namespace csdkit::platform
