#pragma once
// Home and away networks behind routers, in network namespaces, for the outside-reach tests:
//
//   home (host)           rtrH                  wan                      rtrC                ctl (controller)
//   eth0 192.168.77.2 --- lan0 192.168.77.1
//                         wan0 203.0.113.1 ---- h0 203.0.113.2  services
//                                               c0 198.51.100.2 -------- wan0 198.51.100.1
//                                                                        lan0 192.168.88.1 - eth0 192.168.88.2
//
// Each side has a mode. open: no router; the host (203.0.113.10/24) or the controller
// (198.51.100.10/24) sits on the wan link itself. cone: the router masquerades, keeping the
// source port when it is free, whatever the destination. symmetric: a new random port for each
// destination. Routers accept only what lan0 sends and what belongs to it; wan routes between
// its two links and translates nothing. veth pairs only, no route out of the machine. The
// constructor checks the translation (one socket to two wan ports sees one external port in
// cone, two in symmetric; an unsolicited datagram from wan never gets in) and throws with the
// routers' rulesets when it does not hold. Needs root and nft:
//
//   QX_REQUIRE_OR_SKIP(Nftables::available(), Nftables::unavailableReason());
//   NatTopology net(NatTopology::Mode::cone, NatTopology::Mode::open);
//   auto host = net.home().spawn({...});
#include <cstdint>
#include <memory>
#include <string>

#include "testing/NetNamespace.hpp"

namespace qx::testing {

class NatTopology {
 public:
  enum class Mode : std::uint8_t { open, cone, symmetric };

  static constexpr const char* servicesIp = "203.0.113.2";      // wan on the host side's link
  static constexpr const char* servicesCtlIp = "198.51.100.2";  // wan on the controller side's link

  NatTopology(Mode hostSide, Mode controllerSide);
  ~NatTopology();
  NatTopology(const NatTopology&) = delete;
  NatTopology& operator=(const NatTopology&) = delete;

  NetNamespace& home() { return *home_; }
  NetNamespace& wan() { return *wan_; }
  NetNamespace& ctl() { return *ctl_; }
  // The routers; null on an open side.
  NetNamespace* rtrH() { return rtrH_.get(); }
  NetNamespace* rtrC() { return rtrC_.get(); }
  // The namespace on the host's own link, where a controller is a home peer (pairing): rtrH, or
  // wan when the host side is open.
  NetNamespace& hostNeighbour() { return rtrH_ ? *rtrH_ : *wan_; }
  // The address of the neighbour on the host's link.
  std::string hostNeighbourIp() const { return rtrH_ ? "192.168.77.1" : servicesIp; }

  Mode hostSide() const { return hostSide_; }
  Mode controllerSide() const { return controllerSide_; }
  std::string hostIp() const;           // its own address in home
  std::string hostPublicIp() const;     // what wan sees: 203.0.113.1 behind a router
  std::string controllerIp() const;
  std::string controllerPublicIp() const;

  // The routers' rulesets, for failure messages.
  std::string rulesets() const;

 private:
  void check();

  Mode hostSide_;
  Mode controllerSide_;
  std::unique_ptr<NetNamespace> home_, rtrH_, wan_, rtrC_, ctl_;
};

}  // namespace qx::testing
