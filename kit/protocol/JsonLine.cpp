#include "kit/protocol/JsonLine.hpp"

#include <cerrno>

#include <unistd.h>

namespace qx {

std::string jsonLine(const nlohmann::json& value) {
  // nlohmann::json keeps object keys in a std::map, so dump() writes them sorted; it never
  // escapes '/'. A string that is not UTF-8 makes dump() throw.
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return "{}";
  }
}

void writeStdoutLine(const std::string& line) {
  const std::string out = line + "\n";
  const char* p = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace qx
