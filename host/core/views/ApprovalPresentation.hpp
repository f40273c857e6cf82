#pragma once
// Which question the approval window asks: the pairing request first, else the first device
// that waits for a yes, else nothing (the window closes itself).
#include <cstdint>
#include <optional>
#include <string>

#include "host/core/HostModel.hpp"

namespace qx {

struct ApprovalChoice {
  enum class Kind : std::uint8_t { pairing, connect, none };
  Kind kind = Kind::none;
  std::uint32_t requestID = 0;           // pairing: the request on show
  std::optional<PairedDevice> device;    // connect: the device asked about
  std::string name;
  std::string title;  // hostAppName, plain text
  friend bool operator==(const ApprovalChoice&, const ApprovalChoice&) = default;
};

ApprovalChoice approvalChoice(const HostModel& model);

}  // namespace qx
