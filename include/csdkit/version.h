// csdkit public interface: the version of the library and its programs.
//
// The one place the version is written: the build reads it from here (the
// CMake project's version, the package's and pkg-config's), and the
// programs print it. A release raises the minor number for additions that
// keep every program built against the last one working, the major number
// for anything else; csdkit/errors.h values never change number.
#pragma once

#define CSDKIT_VERSION_MAJOR 0
#define CSDKIT_VERSION_MINOR 1
#define CSDKIT_VERSION_PATCH 0
#define CSDKIT_VERSION_STRING "0.1.0"

namespace csdkit {

inline constexpr int VERSION_MAJOR = CSDKIT_VERSION_MAJOR;
inline constexpr int VERSION_MINOR = CSDKIT_VERSION_MINOR;
inline constexpr int VERSION_PATCH = CSDKIT_VERSION_PATCH;
inline constexpr const char* VERSION_STRING = CSDKIT_VERSION_STRING;

}  // namespace csdkit
