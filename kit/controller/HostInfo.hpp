#pragma once
// The connected host's own account of its displays and picture, mirrored from its `displays`
// message.
#include <cstdint>
#include <vector>

#include "kit/protocol/ControlMessage.hpp"
#include "kit/protocol/State.hpp"

namespace qx {

struct HostInfo {
  std::vector<DisplayInfo> displays;  // in the host's order
  std::uint32_t current = 0;
  Quality quality = Quality::balanced;
  bool sharpText = false;

  static HostInfo from(const Displays& message) {
    return HostInfo{message.all, message.current, message.quality, message.sharpText};
  }
  friend bool operator==(const HostInfo&, const HostInfo&) = default;
};

}  // namespace qx
