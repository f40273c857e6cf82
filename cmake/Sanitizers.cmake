# Sanitizers apply to every target of the tree so that kit, platform and tests agree on the ABI.
if(QX_SANITIZERS)
  add_compile_options(-fsanitize=${QX_SANITIZERS} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${QX_SANITIZERS})
  if(QX_SANITIZERS MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Asio's handler memory uses std::atomic_thread_fence, which g++ warns about under TSan.
    add_compile_options(-Wno-tsan)
  endif()
  if(QX_SANITIZERS MATCHES "address|undefined")
    add_compile_options(-fno-sanitize-recover=all)
  endif()
endif()
if(QX_FUZZ)
  # Every library is instrumented for coverage; only fuzz executables link the fuzzer main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
