#pragma once
// The network namespace topologies of the outside-reach tests and benchmarks, on NetNamespace.
// Nothing in them routes out of the machine: no default route, documentation addresses only.
#include <memory>
#include <string>

#include "kit/protocol/PeerAddress.hpp"
#include "testing/NetNamespace.hpp"

namespace qx::testing {

// One namespace with the interfaces a gatherer must sort: eth0 (203.0.113.10/24 and
// 2001:db8:1::10/64), en1 (192.168.50.2/24) and wg0 (198.51.100.5/24), each one end of a veth
// pair whose other end is vethN in the same namespace; en9, a point-to-point tun device
// (192.0.2.9 peer 192.0.2.10); and lo.
class GatherTopology {
 public:
  GatherTopology();
  NetNamespace& ns() { return ns_; }

 private:
  NetNamespace ns_;
};

// Two namespaces joined by one veth pair (eth0 at both ends): the host at 203.0.113.10/24 and
// the controller at 203.0.113.20/24, no default route.
class TwoHostTopology {
 public:
  static constexpr const char* hostIp = "203.0.113.10";
  static constexpr const char* controllerIp = "203.0.113.20";

  TwoHostTopology();
  NetNamespace& host() { return host_; }
  NetNamespace& controller() { return controller_; }

 private:
  NetNamespace host_;
  NetNamespace controller_;
};

}  // namespace qx::testing
