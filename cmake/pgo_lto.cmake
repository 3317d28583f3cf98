# Release builds: link-time optimisation, and the codec library compiled
# with a profile of its own training run (profile-guided optimisation).
#
# The training build is part of this build: `csdcodec_train` is the codec
# library again, compiled with -fprofile-generate, and `csdkit_train` the
# csdkit program on it. The `codec_profile` step deletes old counts, runs
# csdkit_train over the corpus (cmake/pgo_train.cmake: pack -6 and expand
# every file), and copies the count files it leaves beside the training
# objects to where the compiler looks for them when it builds the same
# sources into csdcodec (beside csdcodec's objects). csdcodec is built
# after that step, so a codec source that changes is trained on and then
# compiled with -fprofile-use and its fresh counts; functions the training
# does not reach are optimised as without a profile
# (-fprofile-partial-training).
#
# Without a corpus (CSDKIT_CORPUS, or ../shared/corpus beside the source)
# there is no profile. Only GCC Release builds without sanitizers use
# either. CSDKIT_PGO=OFF turns the profile off; CSDKIT_LTO=ON turns on
# link-time optimisation, off by default: on the expand benchmark it gained
# nothing, alone or on top of the profile, and it slows every link.
option(CSDKIT_LTO "Release builds: link-time optimisation (measured: no gain)" OFF)
option(CSDKIT_PGO "Release builds: the codec optimised with a profile of a training run" ON)

if(NOT CMAKE_BUILD_TYPE STREQUAL "Release" OR CSDKIT_SANITIZE OR CSDKIT_FUZZ
   OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  return()
endif()

if(CSDKIT_LTO)
  include(CheckIPOSupported)
  check_ipo_supported(RESULT csdkit_ipo OUTPUT csdkit_ipo_output LANGUAGES CXX)
  if(csdkit_ipo)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
  else()
    message(STATUS "csdkit: no link-time optimisation (${csdkit_ipo_output})")
  endif()
endif()

if(NOT CSDKIT_PGO)
  return()
endif()
if(DEFINED ENV{CSDKIT_CORPUS})
  set(csdkit_corpus "$ENV{CSDKIT_CORPUS}")
else()
  set(csdkit_corpus "${PROJECT_SOURCE_DIR}/../shared/corpus")
endif()
file(GLOB csdkit_corpus_files "${csdkit_corpus}/*")
if(NOT csdkit_corpus_files)
  message(STATUS "csdkit: no profile-guided optimisation (no corpus at ${csdkit_corpus})")
  return()
endif()
message(STATUS "csdkit: profile-guided optimisation, training over ${csdkit_corpus}")
set(CSDKIT_PGO_CORPUS "${csdkit_corpus}")
