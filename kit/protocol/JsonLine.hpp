#pragma once
// One diagnostic line: compact JSON, keys sorted, slashes left as they are.
#include <string>

#include <nlohmann/json.hpp>

namespace qx {

// "{}" when the value cannot be rendered (text that is not UTF-8). No line end.
std::string jsonLine(const nlohmann::json& value);

// Writes line and a line feed to standard output in one write where the pipe allows, looping on
// short writes and EINTR, so lines from several threads never interleave mid-line.
void writeStdoutLine(const std::string& line);

}  // namespace qx
