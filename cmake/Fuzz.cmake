# qx_add_fuzzer(name SOURCE file LIBS ...): the libFuzzer target fuzz_<name> in the fuzz build;
# in the test build a corpus replay of fuzz/corpus/<name>/ registered with CTest, so every seed
# runs under the sanitizers of the ordinary run.
# g++ replay builds reach clang's header-only FuzzedDataProvider through a folder that holds only
# its fuzzer/ directory, so no other clang header shadows g++'s own.
find_path(QX_FUZZER_HEADERS fuzzer/FuzzedDataProvider.h
  PATHS /usr/lib/llvm-16/lib/clang/16/include NO_DEFAULT_PATH)

function(qx_add_fuzzer name)
  cmake_parse_arguments(F "" "SOURCE" "LIBS" ${ARGN})
  set(corpus ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  if(QX_FUZZ)
    add_executable(fuzz_${name} ${F_SOURCE})
    target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    set_property(GLOBAL APPEND PROPERTY QX_FUZZERS ${name})
  elseif(QX_TESTS)
    add_executable(fuzz_${name} ${F_SOURCE} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    qx_warnings(fuzz_${name})
    target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
    if(QX_FUZZER_HEADERS)
      set(headers ${CMAKE_BINARY_DIR}/fuzzer-headers)
      if(NOT EXISTS ${headers}/fuzzer)
        file(MAKE_DIRECTORY ${headers})
        file(CREATE_LINK ${QX_FUZZER_HEADERS}/fuzzer ${headers}/fuzzer SYMBOLIC)
      endif()
      target_include_directories(fuzz_${name} SYSTEM PRIVATE ${headers})
    endif()
    add_test(NAME fuzz_replay_${name} COMMAND fuzz_${name} ${corpus})
    set_tests_properties(fuzz_replay_${name} PROPERTIES LABELS fuzz TIMEOUT 120)
  endif()
endfunction()
