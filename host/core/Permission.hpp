#pragma once
// The state of one permission the host needs from the session: granted, not granted, or not
// asked because test mode replaces the part that needs it.
#include <cstdint>
#include <string_view>

namespace qx {

enum class Permission : std::uint8_t { allowed, notYet, testMode };

std::string_view name(Permission permission);

}  // namespace qx
