#pragma once
// Outside reach through the kit's AwayHost, with the system's port mapper.
#include "host/core/Ports.hpp"

namespace qx {

// Makes nothing for a service port that has no kit service behind it.
AwayFactory makeKitAway();

}  // namespace qx
