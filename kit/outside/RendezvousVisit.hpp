#pragma once
// A controller's visit to its host through the rendezvous service: one web socket on which the
// host's messages arrive and the controller's go out, until a path is chosen.
#include <variant>

namespace qx {

class RendezvousVisit {
 public:
  // Why the service turned the visit away; cases in this order.
  struct Busy {
    double retryAfter = 60;
    friend bool operator==(const Busy&, const Busy&) = default;
  };
  struct Offline {
    friend bool operator==(const Offline&, const Offline&) = default;
  };
  struct Other {
    friend bool operator==(const Other&, const Other&) = default;
  };
  using Refusal = std::variant<Busy, Offline, Other>;
};

}  // namespace qx
