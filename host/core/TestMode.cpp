/*
 * Copies the process environment into a map and decides from it which halves run dry. A half is
 * real only on an exact match, so "true" or "01" still means a dry run.
 */
#include "host/core/TestMode.hpp"

#include <cstring>

extern char** environ;

namespace qx {

namespace {
bool real(const Environment& environment, std::string_view name) {
  const auto it = environment.find(name);
  return it != environment.end() && it->second == "1";
}
}  // namespace

TestMode TestMode::fromEnvironment(const Environment& environment) {
  return TestMode{.dryRunInput = !real(environment, "REAL_INPUT"), .dryRunCapture = !real(environment, "REAL_CAPTURE")};
}

Environment TestMode::processEnvironment() {
  Environment environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    // The name ends at the first equals sign, so "A=b=c" gives A the value "b=c".
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr) continue;
    environment.emplace(std::string(*entry, static_cast<std::size_t>(equals - *entry)), std::string(equals + 1));
  }
  return environment;
}

}  // namespace qx
