# The training run (cmake -P): csdkit_train packs every corpus file at -6
# and expands the result (on one thread and on two); then the count files move from the training
# objects' folder to csdcodec's, under the same relative names. The
# encoder's own sources keep no profile: the profile is for the decoder and
# the models both directions share, and with it GCC 12 warns about encoder
# helpers that the training build had inlined into every caller.
#   -DTRAIN_OBJECTS -DUSE_OBJECTS -DCSDKIT -DCORPUS -DWORK -DSTAMP
file(GLOB_RECURSE old_counts "${TRAIN_OBJECTS}/*.gcda" "${USE_OBJECTS}/*.gcda")
if(old_counts)
  file(REMOVE ${old_counts})
endif()
file(MAKE_DIRECTORY "${WORK}")
file(GLOB inputs LIST_DIRECTORIES false "${CORPUS}/*")
foreach(input IN LISTS inputs)
  get_filename_component(name "${input}" NAME)
  set(packed "${WORK}/${name}.csd")
  execute_process(COMMAND "${CSDKIT}" pack -6 "${input}" "${packed}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "training: pack ${name} failed (${rc})")
  endif()
  # Both ways of decoding: on one thread, and on two.
  foreach(threads 1 2)
    execute_process(COMMAND "${CSDKIT}" expand -T ${threads} "${packed}" "${WORK}/${name}"
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "training: expand -T ${threads} ${name} failed (${rc})")
    endif()
    file(REMOVE "${WORK}/${name}")
  endforeach()
  file(REMOVE "${packed}" "${WORK}/${name}")
endforeach()
file(GLOB_RECURSE counts RELATIVE "${TRAIN_OBJECTS}" "${TRAIN_OBJECTS}/*.gcda")
if(NOT counts)
  message(FATAL_ERROR "training: no profile counts under ${TRAIN_OBJECTS}")
endif()
list(FILTER counts EXCLUDE REGEX "^src/encoder/")
foreach(count IN LISTS counts)
  get_filename_component(dir "${USE_OBJECTS}/${count}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  file(COPY_FILE "${TRAIN_OBJECTS}/${count}" "${USE_OBJECTS}/${count}")
endforeach()
file(TOUCH "${STAMP}")
