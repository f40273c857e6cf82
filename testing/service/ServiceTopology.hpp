#pragma once
// The host service's network namespace topology for tests that need a real link:
//
//   controller en0 10.79.0.2/24 ── en0 10.79.0.1/24  host  tun0 10.80.0.1/24 ── eth0 10.80.0.2/24 remote
//                                                                                     10.79.0.50/32
//
// Both blocks exist only on their link; there is no default route, bridge or NAT, so nothing
// leaves the namespaces. The host and the controller each get a private system bus and an
// avahi-daemon announcing on en0 only. The remote namespace stands for a peer that reaches the
// host through a tunnel (the link's name is all the home test sees of it); it also holds an
// address of the home block, which the host routes back over tun0, so that only the arrival
// interface tells it apart from a neighbour on en0.
//
//   QX_REQUIRE_OR_SKIP(ServiceTopology::available(), ServiceTopology::unavailableReason());
//   ServiceTopology net;
//   auto service = net.createService(config);   // sockets and home tests in "host"
//   auto controller = net.controllerIn(net.controller(), ServiceTopology::controllerIp, hostAddress);
#include <memory>
#include <optional>
#include <string>

#include "kit/protocol/PeerAddress.hpp"
#include "kit/service/HostService.hpp"
#include "testing/AvahiDaemon.hpp"
#include "testing/DbusDaemon.hpp"
#include "testing/NetNamespace.hpp"
#include "testing/TestController.hpp"

namespace qx::testing {

class ServiceTopology {
 public:
  static constexpr const char* hostIp = "10.79.0.1";
  static constexpr const char* controllerIp = "10.79.0.2";
  static constexpr const char* hostTunnelIp = "10.80.0.1";
  static constexpr const char* remoteIp = "10.80.0.2";
  static constexpr const char* remoteHomeBlockIp = "10.79.0.50";

  // Root, namespaces, dbus-daemon and avahi-daemon with avahi-browse.
  static bool available();
  static std::string unavailableReason();

  // Makes the namespaces and links and starts both buses and daemons (each waited for with a
  // bound). Throws std::runtime_error when a step fails; what was made is undone.
  ServiceTopology();
  ~ServiceTopology();
  ServiceTopology(const ServiceTopology&) = delete;
  ServiceTopology& operator=(const ServiceTopology&) = delete;

  NetNamespace& host() { return *host_; }
  NetNamespace& controller() { return *controller_; }
  NetNamespace& remote() { return *remote_; }
  const DbusDaemon& hostBus() const { return *hostBus_; }
  const DbusDaemon& controllerBus() const { return *controllerBus_; }
  const AvahiDaemon& hostMdns() const { return *hostMdns_; }
  const AvahiDaemon& controllerMdns() const { return *controllerMdns_; }

  // Creates the service from a thread inside the host namespace. Its queue's thread is born
  // there and stays, so the listener's socket, the interface list of the home tests and every
  // later socket belong to the host. The service's advertiser finds the system bus through
  // DBUS_SYSTEM_BUS_ADDRESS, which the caller points at hostBus().
  std::shared_ptr<HostService> createService(HostService::Config config) const;

  // A controller whose sockets are bound to localIp (port 0) inside ns, aimed at host. Later
  // sockets must be opened inside ns as well: ns.runHere([&] { return c->openSocket(); }).
  static std::unique_ptr<TestController> controllerIn(const NetNamespace& ns, const std::string& localIp,
                                                      const PeerAddress& host);

 private:
  std::optional<NetNamespace> host_, controller_, remote_;
  std::optional<DbusDaemon> hostBus_, controllerBus_;
  std::optional<AvahiDaemon> hostMdns_, controllerMdns_;
};

}  // namespace qx::testing
