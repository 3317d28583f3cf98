# The layer test (cmake -P): every #include "<folder>/<file>" in src/,
# include/csdkit/ and tools/ must name the file's own layer or one below it.
#   -DROOT=<source tree>
#
# The order, lowest first (decoder and encoder share a rank and may not
# include each other):
#   platform 0, common 1, model 2, decoder 3, encoder 3, installer 4,
#   csd 5, tools 6.
# The public headers (csdkit/<file>.h) belong to the codec, at the rank of
# common: its lowest layer implements them, and platform may not use them;
# csdkit/csd.h and csdkit/apply.h belong to csd, whose code they are (the
# include folder alone would let any layer above platform reach them). A
# public header includes only public headers.
# Folders that are no layer (tests' kit/, the standard library) are not
# looked at. Prints every offending line and fails when there is one.
if(NOT ROOT)
  message(FATAL_ERROR "check_layers: -DROOT=<source tree> is required")
endif()

set(rank_platform 0)
set(rank_common 1)
set(rank_model 2)
set(rank_decoder 3)
set(rank_encoder 3)
set(rank_installer 4)
set(rank_csd 5)
set(rank_tools 6)

# The layer of an included name ("decoder/window.h", "csdkit/pack.h"), or "".
function(layer_of_include name out)
  set(layer "")
  if(name MATCHES "^csdkit/(csd|apply)\\.h$")
    set(layer csd)
  elseif(name MATCHES "^csdkit/")
    set(layer common)
  elseif(name MATCHES "^([a-z_]+)/")
    if(DEFINED rank_${CMAKE_MATCH_1})
      set(layer ${CMAKE_MATCH_1})
    endif()
  endif()
  set(${out} ${layer} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE ${ROOT}
     ${ROOT}/src/*.h ${ROOT}/src/*.cpp ${ROOT}/include/csdkit/*.h
     ${ROOT}/tools/*.h ${ROOT}/tools/*.cpp)
set(offences 0)
foreach(source IN LISTS sources)
  if(source MATCHES "^src/([a-z_]+)/")
    set(own ${CMAKE_MATCH_1})
  elseif(source MATCHES "^include/csdkit/(csd|apply)\\.h$")
    set(own csd)
  elseif(source MATCHES "^include/")
    set(own public)
  else()
    set(own tools)
  endif()
  if(NOT own STREQUAL "public" AND NOT DEFINED rank_${own})
    message(SEND_ERROR "${source}: in no layer (a new folder under src/ needs a rank here)")
    math(EXPR offences "${offences} + 1")
    continue()
  endif()
  file(STRINGS ${ROOT}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" name "${line}")
    layer_of_include(${name} layer)
    if(layer STREQUAL "")
      continue()
    endif()
    set(bad FALSE)
    if(own STREQUAL "public")
      if(NOT name MATCHES "^csdkit/")
        set(bad TRUE)
      endif()
    elseif(NOT layer STREQUAL own AND NOT rank_${layer} LESS rank_${own})
      set(bad TRUE)
    endif()
    if(bad)
      message(SEND_ERROR "${source}: includes \"${name}\" (${layer}), not below its layer (${own})")
      math(EXPR offences "${offences} + 1")
    endif()
  endforeach()
endforeach()
if(offences GREATER 0)
  message(FATAL_ERROR "${offences} include(s) against the layer order (doc/internals.md)")
endif()
list(LENGTH sources checked)
message(STATUS "layers: ${checked} files, every include at or below its layer")
