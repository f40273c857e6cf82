# qx_library(name [PUBLIC libs...] [PRIVATE libs...] [EXCLUDE files...]): a library of every
# .cpp in the current directory except tests (*_test.cpp) and the files named by EXCLUDE, with
# the repository root as include root, so sources include "kit/protocol/Wire.hpp". A directory
# with no source yet gets a placeholder.
function(qx_library name)
  cmake_parse_arguments(L "" "" "PUBLIC;PRIVATE;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  foreach(excluded ${L_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(NOT srcs)
    set(placeholder ${CMAKE_CURRENT_BINARY_DIR}/${name}_placeholder.cpp)
    file(WRITE ${placeholder} "namespace qx { [[maybe_unused]] static int ${name}_placeholder; }\n")
    set(srcs ${placeholder})
  endif()
  add_library(${name} STATIC ${srcs})
  qx_warnings(${name})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_PUBLIC} Threads::Threads PRIVATE ${L_PRIVATE})
endfunction()
