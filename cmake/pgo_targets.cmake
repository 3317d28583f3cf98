# The training build and profile step of cmake/pgo_lto.cmake; included after
# the targets exist, only when CSDKIT_PGO_CORPUS is set.
get_target_property(codec_sources csdcodec SOURCES)
add_library(csdcodec_train STATIC EXCLUDE_FROM_ALL ${codec_sources})
# The same include folders as csdcodec: the profile records where each
# inline function's source lies, and a header reached by another path would
# not match it.
target_include_directories(csdcodec_train
  PUBLIC ${PROJECT_SOURCE_DIR}/include ${csdkit_layer_common}
  PRIVATE ${csdkit_layer_model} ${csdkit_layer_decoder} ${csdkit_layer_encoder})
# Atomic counters: the encoder packs on two threads at the higher levels, and
# racing counters would leave a profile the compiler rejects as corrupt.
target_compile_options(csdcodec_train PRIVATE -fprofile-generate -fprofile-update=atomic)
target_link_options(csdcodec_train INTERFACE -fprofile-generate)
set_target_properties(csdcodec_train PROPERTIES INTERPROCEDURAL_OPTIMIZATION OFF)

get_target_property(tool_sources csdkit SOURCES)
get_target_property(tool_dir csdkit SOURCE_DIR)
list(TRANSFORM tool_sources PREPEND "${tool_dir}/" REGEX "^[^/]")
# The training runs pack and expand only: the CSD commands and their
# printing stay out, since they would bring in the CSD layer and the
# installer, and with them the profiled codec itself.
list(FILTER tool_sources EXCLUDE REGEX "/(cmd_csd|cmd_apply|csd_text|csd_json|csd_progress)\\.cpp$")
add_executable(csdkit_train EXCLUDE_FROM_ALL ${tool_sources})
target_compile_definitions(csdkit_train PRIVATE CSDKIT_CODEC_COMMANDS_ONLY)
target_include_directories(csdkit_train PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
target_link_libraries(csdkit_train PRIVATE csdcodec_train csdplatform)

set(train_objects "${CMAKE_BINARY_DIR}/CMakeFiles/csdcodec_train.dir")
set(use_objects "${CMAKE_BINARY_DIR}/CMakeFiles/csdcodec.dir")
set(profile_stamp "${CMAKE_BINARY_DIR}/codec_profile.stamp")
add_custom_command(
  OUTPUT ${profile_stamp}
  COMMAND ${CMAKE_COMMAND} -DTRAIN_OBJECTS=${train_objects} -DUSE_OBJECTS=${use_objects}
          -DCSDKIT=$<TARGET_FILE:csdkit_train> -DCORPUS=${CSDKIT_PGO_CORPUS}
          -DWORK=${CMAKE_BINARY_DIR}/pgo-train -DSTAMP=${profile_stamp}
          -P ${PROJECT_SOURCE_DIR}/cmake/pgo_train.cmake
  DEPENDS csdkit_train ${PROJECT_SOURCE_DIR}/cmake/pgo_train.cmake
  COMMENT "Training run over the corpus for the codec's profile"
  VERBATIM)
add_custom_target(codec_profile DEPENDS ${profile_stamp})
add_dependencies(csdcodec codec_profile)
target_compile_options(csdcodec PRIVATE -fprofile-use -fprofile-partial-training
                                        -Wno-missing-profile)
