/*
 * Builds two links between three namespaces in the constructor, then starts a bus and an mDNS
 * daemon at each end of the en0 link. The order matters: links need the namespaces, and each
 * daemon takes a namespace and a bus that already exist. createService and controllerIn then build
 * their objects through runIn, so that the sockets belong to the chosen namespace.
 */
#include "testing/service/ServiceTopology.hpp"


#include <cstdint>

namespace qx::testing {

bool ServiceTopology::available() {
  return NetNamespace::available() && DbusDaemon::available() && AvahiDaemon::available();
}

std::string ServiceTopology::unavailableReason() {
  // Asks in the order of available(), so the first missing part gives the reason.
  if (!NetNamespace::available()) return NetNamespace::unavailableReason();
  if (!DbusDaemon::available()) return DbusDaemon::unavailableReason();
  return AvahiDaemon::unavailableReason();
}

ServiceTopology::ServiceTopology() {
  host_.emplace("host");
  controller_.emplace("controller");
  remote_.emplace("remote");

  host_->addVeth("en0", {&*controller_, "en0"});
  host_->ip({"link", "set", "en0", "multicast", "on"});
  controller_->ip({"link", "set", "en0", "multicast", "on"});
  host_->addAddress("en0", std::string(hostIp) + "/24");
  controller_->addAddress("en0", std::string(controllerIp) + "/24");

  host_->addVeth("tun0", {&*remote_, "eth0"});
  host_->addAddress("tun0", std::string(hostTunnelIp) + "/24");
  remote_->addAddress("eth0", std::string(remoteIp) + "/24");
  remote_->addAddress("eth0", std::string(remoteHomeBlockIp) + "/32");
  host_->addRoute(std::string(remoteHomeBlockIp) + "/32", "tun0");

  hostBus_.emplace(DbusDaemon::Options{&*host_});
  controllerBus_.emplace(DbusDaemon::Options{&*controller_});
  hostMdns_.emplace(*host_, *hostBus_);
  controllerMdns_.emplace(*controller_, *controllerBus_);
}

ServiceTopology::~ServiceTopology() = default;

std::shared_ptr<HostService> ServiceTopology::createService(HostService::Config config) const {
  return host_->runIn([&] { return HostService::create(std::move(config)); });
}

std::unique_ptr<TestController> ServiceTopology::controllerIn(const NetNamespace& ns, const std::string& localIp,
                                                               const PeerAddress& host) {
  const auto local = PeerAddress::fromHost(localIp, 0);
  return ns.runIn([&] { return std::make_unique<TestController>(host, local); });
}

}  // namespace qx::testing
