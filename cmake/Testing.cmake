include(GoogleTest)

# qx_add_test(name SOURCES ... [LIBS ...] [LABELS ...] [LAUNCHER cmd ...] [TIMEOUT s]
#             [ENVIRONMENT var=value ...])
# The label of the source's top directory is always added (protocol, security, platform, ...).
# With LAUNCHER the whole binary runs as one CTest test through that command; otherwise each
# GoogleTest case is its own CTest test.
function(qx_add_test name)
  if(NOT QX_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;LAUNCHER;ENVIRONMENT" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  list(GET T_SOURCES 0 first)
  get_filename_component(first_abs ${first} ABSOLUTE)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${first_abs})
  string(REGEX MATCH "^[^/]+/([^/]+)" _ ${rel})
  set(second "${CMAKE_MATCH_1}")
  string(REGEX MATCH "^[^/]+" top ${rel})
  if(top STREQUAL "kit")
    set(top ${second})
  endif()
  add_executable(${name} ${T_SOURCES})
  qx_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} qx_testing GTest::gmock GTest::gtest_main Threads::Threads)
  set(labels ${top} ${T_LABELS})
  list(REMOVE_DUPLICATES labels)
  if("tsan" IN_LIST labels)
    set_property(GLOBAL APPEND PROPERTY QX_TSAN_TESTS ${name})
  endif()
  if(T_LAUNCHER)
    add_test(NAME ${name} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT})
    if(T_ENVIRONMENT)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
    endif()
  else()
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 30
      DISCOVERY_MODE PRE_TEST
      PROPERTIES TIMEOUT ${T_TIMEOUT})
    # Discovery flattens list-valued PROPERTIES (a second label would become a property
    # name), so the labels are set on the discovered tests by a script that runs after it.
    set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    # The environment, like the labels, is a list: set after discovery for every case.
    string(REPLACE ";" "\\;" environment "${T_ENVIRONMENT}")
    file(WRITE ${label_script}
      "foreach(t IN LISTS ${name}_TESTS)\n"
      "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${labels}\")\n"
      "  if(NOT \"${environment}\" STREQUAL \"\")\n"
      "    set_tests_properties(\"\${t}\" PROPERTIES ENVIRONMENT \"${environment}\")\n"
      "  endif()\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
  endif()
endfunction()
