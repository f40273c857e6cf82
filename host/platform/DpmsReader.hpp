#pragma once
// Whether the display sleeps: DPMS capable, enabled and at a level other than on.
#include <cstdint>
#include <string>

#include "host/platform/KeptXConnection.hpp"

namespace qx {

class DpmsReader {
 public:
  struct Info {
    bool capable = false;
    bool enabled = false;
    std::uint16_t level = 0;  // 0 on, 1 standby, 2 suspend, 3 off
  };
  static bool asleep(const Info& info) { return info.capable && info.enabled && info.level != 0; }

  explicit DpmsReader(std::string display);
  bool displayAsleep();

 private:
  KeptXConnection x_;
};

}  // namespace qx
