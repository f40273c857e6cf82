#pragma once
// Which halves of the host run for real: each only when its variable is exactly "1".
#include <map>
#include <string>

namespace qx {

using Environment = std::map<std::string, std::string, std::less<>>;

struct TestMode {
  bool dryRunInput = true;    // REAL_INPUT is not "1": input is only written as JSON lines
  bool dryRunCapture = true;  // REAL_CAPTURE is not "1": the practice screen is served

  static TestMode fromEnvironment(const Environment& environment);
  // The process's own variables, as the entry hands them to the model.
  static Environment processEnvironment();

  bool keepAwakeDryRun() const { return dryRunInput || dryRunCapture; }
  friend bool operator==(const TestMode&, const TestMode&) = default;
};

}  // namespace qx
