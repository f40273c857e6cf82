#pragma once
// One diagnostic line: compact JSON, keys sorted, slashes left as they are.
#include <string>

#include <nlohmann/json.hpp>

namespace qx {

// "{}" when the value cannot be rendered (text that is not UTF-8). No line end.
std::string jsonLine(const nlohmann::json& value);

}  // namespace qx
