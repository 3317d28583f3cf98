# What `cmake --install` (and `make install PREFIX=...`) puts under the
# prefix:
#   bin/csdkit, bin/csdinstall                     the two programs
#   include/csdkit/*.h                             the public headers (version.h among them)
#   LIBDIR/libcsdkit.a                             the library
#   LIBDIR/cmake/csdkit/                           find_package(csdkit), target csdkit::csdkit
#   LIBDIR/pkgconfig/csdkit.pc                     pkg-config --cflags --libs csdkit
#   share/man/man1/csdkit.1, csdinstall.1          the manual pages
#
# CSDKIT_LIBRARY_TARGET names the build's target that is installed as the
# library; its public headers are include/csdkit. Both the package files and
# the pkg-config file find the prefix relative to where they lie, so an
# installed tree can be moved, and `--prefix` given at install time holds.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(NOT DEFINED CSDKIT_LIBRARY_TARGET)
  set(CSDKIT_LIBRARY_TARGET csdcodec)
endif()
set(lib ${CSDKIT_LIBRARY_TARGET})

# Once installed, the library's headers are the prefix's include folder.
target_include_directories(${lib} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(${lib} PROPERTIES OUTPUT_NAME csdkit EXPORT_NAME csdkit)
target_compile_features(${lib} PUBLIC cxx_std_20)

install(TARGETS csdkit csdinstall RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${lib} EXPORT csdkitTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/csdkit
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

set(csdkit_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/csdkit)
install(EXPORT csdkitTargets NAMESPACE csdkit:: DESTINATION ${csdkit_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/csdkitConfig.cmake.in
  ${PROJECT_BINARY_DIR}/csdkitConfig.cmake INSTALL_DESTINATION ${csdkit_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/csdkitConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/csdkitConfig.cmake ${PROJECT_BINARY_DIR}/csdkitConfigVersion.cmake
        DESTINATION ${csdkit_cmake_dir})

# pkg-config: the prefix is found from the .pc file's own folder.
set(csdkit_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${csdkit_pc_dir}")
  set(CSDKIT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH csdkit_pc_up /x/${csdkit_pc_dir} /x)
  set(CSDKIT_PC_PREFIX "\${pcfiledir}/${csdkit_pc_up}")
  string(REGEX REPLACE "/$" "" CSDKIT_PC_PREFIX "${CSDKIT_PC_PREFIX}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/csdkit.pc.in ${PROJECT_BINARY_DIR}/csdkit.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/csdkit.pc DESTINATION ${csdkit_pc_dir})

install(FILES ${PROJECT_SOURCE_DIR}/man/csdkit.1 ${PROJECT_SOURCE_DIR}/man/csdinstall.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
