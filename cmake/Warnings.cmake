# qx_warnings(target): the project's warning set; -Werror when QX_WERROR is on.
function(qx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # g++ 12 reports these from inside libstdc++'s vector and string code in optimised builds
    # (tsan, bench) where the bounds are provably fine; they are false positives there.
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow
                           -Wno-stringop-overread -Wno-restrict -Wno-maybe-uninitialized)
  endif()
  if(QX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
