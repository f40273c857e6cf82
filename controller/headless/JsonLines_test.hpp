#pragma once
// qx-controller's standard output as JSON values, one a line; lines that are not JSON are skipped.
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace qx::testing {

inline std::vector<nlohmann::json> jsonLines(const std::string& out) {
  std::vector<nlohmann::json> all;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded()) all.push_back(j);
  }
  return all;
}

}  // namespace qx::testing
