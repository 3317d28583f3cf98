# What `cmake --install` (and `make install PREFIX=...`) puts under the
# prefix:
#   bin/csdkit, bin/csdinstall                     the two programs
#   include/csdkit/*.h                             the public headers (version.h among them)
#   LIBDIR/libcsdkit.a                             the library, every layer of it
#   LIBDIR/cmake/csdkit/                           find_package(csdkit), target csdkit::csdkit
#   LIBDIR/pkgconfig/csdkit.pc                     pkg-config --cflags --libs csdkit
#   share/man/man1/csdkit.1, csdinstall.1          the manual pages
#
# The library is installed as one archive, libcsdkit.a, that holds the
# objects of every library target the public headers need: the codec
# (csdcodec: decoder.h, encoder.h, pack.h, ...), the CSD operations (csdcsd:
# csd.h, apply.h) and what those stand on (csdinstaller, csdplatform). One
# archive rather than four because the layers are how this source tree
# keeps its order, not a choice a consumer should have to make: -lcsdkit
# (or csdkit::csdkit) is the whole library, and the linker resolves the
# layers' calls into each other inside the one archive whatever the order
# on the command line. What the archive needs from outside is OpenSSL's
# libcrypto (the manifest's SHA-256) and the thread library. No header of
# src/ is installed: the public headers include only each other.
#
# Both the package files and the pkg-config file find the prefix relative
# to where they lie, so an installed tree can be moved, and `--prefix`
# given at install time holds.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

add_library(csdlibrary STATIC $<TARGET_OBJECTS:csdplatform> $<TARGET_OBJECTS:csdcodec>
                              $<TARGET_OBJECTS:csdinstaller> $<TARGET_OBJECTS:csdcsd>)
set_target_properties(csdlibrary PROPERTIES OUTPUT_NAME csdkit EXPORT_NAME csdkit
                                            LINKER_LANGUAGE CXX)
target_include_directories(csdlibrary INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                                $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(csdlibrary INTERFACE OpenSSL::Crypto Threads::Threads)
target_compile_features(csdlibrary INTERFACE cxx_std_20)

install(TARGETS csdkit csdinstall RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS csdlibrary EXPORT csdkitTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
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
