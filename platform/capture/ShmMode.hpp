#pragma once
#include <cstdint>

namespace qx {

// How captured pictures travel from the X server.
enum class ShmMode : std::uint8_t {
  automatic,  // server-created segments, else SysV, else GetImage (a display without MIT-SHM)
  sysv,       // SysV segments only
  none,       // GetImage into plain memory
};

}  // namespace qx
