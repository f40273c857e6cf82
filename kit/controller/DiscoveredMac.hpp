#pragma once
// A host seen while browsing the local network.
#include <cstdint>
#include <optional>
#include <string>

namespace qx {

struct DiscoveredMac {
  std::string id;                     // what the host advertises as its id
  std::string name;                   // the advertised service name, cleaned
  std::optional<std::int64_t> version;  // absent when none or not a number

  friend bool operator==(const DiscoveredMac&, const DiscoveredMac&) = default;
};

}  // namespace qx
