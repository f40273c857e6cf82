#pragma once
// Why one pairing attempt from the controller failed.
#include <cstdint>
#include <functional>
#include <string_view>

namespace qx {

enum class PairingError : std::uint8_t {
  macNotFound = 0,      // the deadline passed with no connection to the host
  noReply = 1,          // the deadline passed with a connection but no answer
  denied = 2,           // the host refused, or its user did not answer in time
  versionMismatch = 3,  // the host speaks another protocol version
  cancelled = 4,        // the controller gave the attempt up
};

std::string_view name(PairingError error);

}  // namespace qx
