/*
 * Scans a machine-info file for the first non-empty PRETTY_HOSTNAME and otherwise asks the system
 * for its host name.
 */
#include "platform/settings/MachineName.hpp"

#include <unistd.h>

#include <fstream>

namespace qx::settings {

std::optional<std::string> machineName() { return machineName("/etc/machine-info"); }

std::optional<std::string> machineName(const std::filesystem::path& machineInfo) {
  std::ifstream info(machineInfo);
  std::string line;
  while (std::getline(info, line)) {
    if (line.rfind("PRETTY_HOSTNAME=", 0) != 0) continue;
    std::string v = line.substr(16);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    // An empty value does not end the scan. A missing file yields no lines and falls through.
    if (!v.empty()) return v;
  }
  // The last byte stays zero, so the text is terminated.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != 0) return std::string(host);
  return std::nullopt;
}

}  // namespace qx::settings
