#pragma once
// Skips a test whose environment is missing (root, a namespace, a daemon, a tool) when run by
// hand, but fails it under CI, so that a green run never hides a missing install step.
#include <cstdlib>
#include <string_view>
#include <gtest/gtest.h>

namespace qx::testing {
inline bool inCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::string_view(ci) != "0" && std::string_view(ci) != "false";
}
}  // namespace qx::testing

#define QX_REQUIRE_OR_SKIP(condition, reason)                                   \
  do {                                                                          \
    if (!(condition)) {                                                         \
      if (::qx::testing::inCI()) {                                              \
        FAIL() << "required under CI: " << (reason);                            \
      } else {                                                                  \
        GTEST_SKIP() << (reason);                                               \
      }                                                                         \
    }                                                                           \
  } while (false)
