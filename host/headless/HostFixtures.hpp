#pragma once
// Reading qx-host's output in its process tests. The pairing code and link are secrets: anything
// a test prints of the output goes through withoutSecrets first.
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

namespace qx::testing {

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The rest of the first complete line that starts with prefix.
inline std::optional<std::string> lineAfter(const std::string& text, const std::string& prefix) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    if (end == std::string::npos) return std::nullopt;
    if (text.compare(at, prefix.size(), prefix) == 0) return text.substr(at + prefix.size(), end - at - prefix.size());
    at = end + 1;
  }
  return std::nullopt;
}

// The text without its pairing lines and with every given secret blanked out.
inline std::string withoutSecrets(const std::string& text, std::initializer_list<std::string> secrets = {}) {
  std::istringstream lines(text);
  std::string out;
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("Pairing code:", 0) == 0 || line.rfind("Pairing link:", 0) == 0) {
      out += "(pairing line hidden)\n";
      continue;
    }
    for (const auto& secret : secrets) {
      if (secret.empty()) continue;
      for (auto at = line.find(secret); at != std::string::npos; at = line.find(secret, at)) {
        line.replace(at, secret.size(), "(hidden)");
      }
    }
    out += line + '\n';
  }
  return out;
}

}  // namespace qx::testing
