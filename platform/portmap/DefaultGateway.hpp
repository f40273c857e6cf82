#pragma once
// The IPv4 default gateway from the kernel's route table (procfs net/route).
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace qx::portmap {

// The gateway of the up default route with a gateway (destination and mask 00000000, flags
// with RTF_UP|RTF_GATEWAY) of the lowest metric. The columns are hexadecimal in host byte
// order, as the kernel prints them. Nothing for unreadable text or no such route.
std::optional<std::array<std::uint8_t, 4>> parseDefaultGateway(std::string_view routeTable);

// parseDefaultGateway of the file; nothing when it cannot be read.
std::optional<std::array<std::uint8_t, 4>> defaultGateway(const std::filesystem::path& routeFile = "/proc/net/route");

}  // namespace qx::portmap
