/*
 * Prints the place and text of a broken condition and aborts, so a fuzzer records the input as a
 * crash.
 */
#pragma once
// The invariant check of the outside-reach fuzz targets.
#include <cstdio>
#include <cstdlib>

// The do-while makes the macro one statement, so it also works under an unbraced if.
#define CHECK(condition)                                                  \
  do {                                                                    \
    if (!(condition)) {                                                   \
      std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                       \
    }                                                                     \
  } while (false)
