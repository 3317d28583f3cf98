// Reading a file without changing its last-access time.
//
// Looking at files must not change them, and a file's access time is part
// of what the installer hands on: it gives an installed file the CSD file's
// access and write times. Linux keeps the access time as it is for reads
// through a descriptor with O_NOATIME, which the file's owner (or a process
// with CAP_FOWNER) may set; for anyone else the flag is refused and the
// descriptor is read as before (the time may then change, as with any
// reader).
#pragma once

namespace csdkit::platform {

// Sets O_NOATIME on an open descriptor where permitted; true when it is set.
bool read_without_access_time(int fd);

}  // namespace csdkit::platform
