#pragma once
// The name people know this machine by: the pretty host name of /etc/machine-info, else the
// host name. Absent when neither is set.
#include <filesystem>
#include <optional>
#include <string>

namespace qx::settings {

std::optional<std::string> machineName();

// The same rule over another machine-info file (tests).
std::optional<std::string> machineName(const std::filesystem::path& machineInfo);

}  // namespace qx::settings
