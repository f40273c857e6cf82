#include "testing/outside/NatTopology.hpp"

#include <chrono>
#include <stdexcept>
#include <vector>

#include "kit/protocol/PeerAddress.hpp"
#include "testing/Nftables.hpp"
#include "testing/UdpEndpoint.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

void forwarding(const NetNamespace& ns) {
  auto result = ns.run({"sysctl", "-q", "-w", "net.ipv4.ip_forward=1"});
  if (!result.ok()) throw std::runtime_error("nat topology: cannot turn on forwarding: " + result.describe());
}

std::string routerRules(NatTopology::Mode mode) {
  const std::string masquerade = mode == NatTopology::Mode::symmetric ? "masquerade fully-random" : "masquerade";
  return R"(table inet filter {
  chain input {
    type filter hook input priority 0; policy drop;
    ct state established,related accept
    iifname "lan0" accept
    iifname "lo" accept
  }
  chain forward {
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    iifname "lan0" accept
  }
}
table ip nat {
  chain postrouting {
    type nat hook postrouting priority srcnat;
    oifname "wan0" )" + masquerade + R"(
  }
})";
}

// One side: a router between lan (eth0 in inner, lan0 in router) and wan0, or the inner
// namespace straight on wan's link.
struct Side {
  const char* lanNet;   // "192.168.77"
  const char* wanNet;   // "203.0.113"
  const char* wanLink;  // the link's name in wan
  const char* openHost; // the inner address when open
};

void build(NatTopology::Mode mode, const Side& side, NetNamespace& inner, NetNamespace* router, NetNamespace& wan) {
  const std::string lan = side.lanNet, wanNet = side.wanNet;
  if (mode == NatTopology::Mode::open) {
    inner.addVeth("eth0", {&wan, side.wanLink});
    inner.addAddress("eth0", wanNet + "." + side.openHost + "/24");
    wan.addAddress(side.wanLink, wanNet + ".2/24");
    inner.addRoute("default", "eth0", wanNet + ".2");
    return;
  }
  inner.addVeth("eth0", {router, "lan0"});
  inner.addAddress("eth0", lan + ".2/24");
  router->addAddress("lan0", lan + ".1/24");
  router->addVeth("wan0", {&wan, side.wanLink});
  router->addAddress("wan0", wanNet + ".1/24");
  wan.addAddress(side.wanLink, wanNet + ".2/24");
  inner.addRoute("default", "eth0", lan + ".1");
  router->addRoute("default", "wan0", wanNet + ".2");
  forwarding(*router);
  Nftables::load(*router, routerRules(mode));
}

constexpr Side hostSideLinks{"192.168.77", "203.0.113", "h0", "10"};
constexpr Side controllerSideLinks{"192.168.88", "198.51.100", "c0", "10"};

}  // namespace

NatTopology::NatTopology(Mode hostSide, Mode controllerSide)
    : hostSide_(hostSide), controllerSide_(controllerSide) {
  home_ = std::make_unique<NetNamespace>("home");
  if (hostSide != Mode::open) rtrH_ = std::make_unique<NetNamespace>("rtrH");
  wan_ = std::make_unique<NetNamespace>("wan");
  if (controllerSide != Mode::open) rtrC_ = std::make_unique<NetNamespace>("rtrC");
  ctl_ = std::make_unique<NetNamespace>("ctl");
  build(hostSide, hostSideLinks, *home_, rtrH_.get(), *wan_);
  build(controllerSide, controllerSideLinks, *ctl_, rtrC_.get(), *wan_);
  forwarding(*wan_);
  check();
}

NatTopology::~NatTopology() {
  // Inner namespaces first: their links go with them; then routers and wan.
  ctl_.reset();
  home_.reset();
  rtrC_.reset();
  rtrH_.reset();
  wan_.reset();
}

std::string NatTopology::hostIp() const { return hostSide_ == Mode::open ? "203.0.113.10" : "192.168.77.2"; }
std::string NatTopology::hostPublicIp() const { return hostSide_ == Mode::open ? "203.0.113.10" : "203.0.113.1"; }
std::string NatTopology::controllerIp() const {
  return controllerSide_ == Mode::open ? "198.51.100.10" : "192.168.88.2";
}
std::string NatTopology::controllerPublicIp() const {
  return controllerSide_ == Mode::open ? "198.51.100.10" : "198.51.100.1";
}

std::string NatTopology::rulesets() const {
  std::string out;
  if (rtrH_) out += "rtrH:\n" + Nftables::ruleset(*rtrH_);
  if (rtrC_) out += "rtrC:\n" + Nftables::ruleset(*rtrC_);
  return out.empty() ? "(no routers)" : out;
}

// From each side, one socket to two echo ports in wan: the external ports match the mode, and an
// unsolicited datagram from wan to the external address never gets in.
void NatTopology::check() {
  struct Probe {
    NetNamespace* inner;
    Mode mode;
    std::string ip, publicIp, wanIp;
  } probes[] = {{home_.get(), hostSide_, hostIp(), hostPublicIp(), servicesIp},
                {ctl_.get(), controllerSide_, controllerIp(), controllerPublicIp(), servicesCtlIp}};
  for (const auto& p : probes) {
    auto fail = [&](const std::string& what) {
      throw std::runtime_error("nat topology check from " + p.ip + ": " + what + "\n" + rulesets());
    };
    auto local = p.inner->runIn([&] { return UdpEndpoint(*PeerAddress::fromHost("0.0.0.0", 0)); });
    auto echo1 = wan_->runIn([&] { return UdpEndpoint(*PeerAddress::fromHost(p.wanIp, 0)); });
    auto echo2 = wan_->runIn([&] { return UdpEndpoint(*PeerAddress::fromHost(p.wanIp, 0)); });
    auto stranger = wan_->runIn([&] { return UdpEndpoint(*PeerAddress::fromHost(p.wanIp, 0)); });
    const Bytes ping{1};
    std::vector<PeerAddress> seen;
    UdpEndpoint* echoes[2] = {&echo1, &echo2};
    for (int i = 0; i < 2; ++i) {
      std::optional<std::pair<Bytes, PeerAddress>> got;
      for (int attempt = 0; attempt < 3 && !got; ++attempt) {
        local.send(ping, echoes[i]->address());
        got = echoes[i]->receive(500ms);
      }
      if (!got) fail("no datagram reached wan");
      seen.push_back(got->second);
      if (seen[i].ipText() != p.publicIp) fail("wan saw " + seen[i].ipText() + ", not " + p.publicIp);
      // The answer comes back through the mapping.
      echoes[i]->send(ping, seen[i]);
      if (!local.receive(500ms)) fail("the answer from wan did not come back");
    }
    const bool samePort = seen[0].port() == seen[1].port();
    if (p.mode == Mode::symmetric && samePort) fail("symmetric translation kept one external port");
    if (p.mode != Mode::symmetric && !samePort) fail("two external ports without symmetric translation");
    if (p.mode != Mode::open) {
      stranger.send(ping, seen[0]);
      if (local.receive(300ms)) fail("an unsolicited datagram from wan got through the router");
    }
  }
}

}  // namespace qx::testing
