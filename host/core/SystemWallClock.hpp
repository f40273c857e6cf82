#pragma once
// The system's wall clock as the stored documents count dates.
#include "host/core/Ports.hpp"

namespace qx {

class SystemWallClock : public WallClock {
 public:
  Date now() const override;
};

}  // namespace qx
