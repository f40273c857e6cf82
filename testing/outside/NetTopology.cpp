/*
 * Builds each network layout wholly in its constructor, so a finished object is ready for use; an
 * interface is made before its address is set, because an address needs a device to sit on.
 */
#include "testing/outside/NetTopology.hpp"

namespace qx::testing {

GatherTopology::GatherTopology() : ns_("gather") {
  ns_.addVeth("eth0", {&ns_, "veth0"});
  ns_.addVeth("en1", {&ns_, "veth1"});
  ns_.addVeth("wg0", {&ns_, "veth2"});
  ns_.addAddress("eth0", "203.0.113.10/24");
  ns_.addAddress("eth0", "2001:db8:1::10/64");
  ns_.addAddress("en1", "192.168.50.2/24");
  ns_.addAddress("wg0", "198.51.100.5/24");
  ns_.addTun("en9");
  ns_.addPeerAddress("en9", "192.0.2.9", "192.0.2.10");
}

TwoHostTopology::TwoHostTopology() : host_("host"), controller_("ctl") {
  host_.addVeth("eth0", {&controller_, "eth0"});
  host_.addAddress("eth0", std::string(hostIp) + "/24");
  // This end exists already: the one addVeth call on the host made both.
  controller_.addAddress("eth0", std::string(controllerIp) + "/24");
}

}  // namespace qx::testing
