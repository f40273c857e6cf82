#pragma once
// Reach from outside with the tools as a user runs them: coturn and qx-rendezvous (TLS, a
// run-time authority) and qx-host --outside, paired with qx-probe from the host's own link.
// With a NAT mode for each side everything runs in a NatTopology (services in wan, the host in
// home, controllers in ctl); without, all of it listens on 127.0.0.1 and the host is
// --loopback-only. Needs root and nft for the topology, turnserver always:
//
//   OutsideWorld world({.hostBinary = QX_HOST_BINARY, .probeBinary = QX_PROBE_BINARY,
//                       .rendezvousBinary = QX_RENDEZVOUS_BINARY,
//                       .nat = {{NatTopology::Mode::cone, NatTopology::Mode::open}}});
//   auto watched = world.away("watch", {"--force-relay"});   // qx-probe from ctl
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/outside/AwayConfig.hpp"
#include "kit/protocol/Bytes.hpp"
#include "testing/CoturnServer.hpp"
#include "testing/Process.hpp"
#include "testing/QxHostProcess.hpp"
#include "testing/ScratchDir.hpp"
#include "testing/outside/NatTopology.hpp"

namespace qx::testing {

class OutsideWorld {
 public:
  struct Options {
    std::string hostBinary;
    std::string probeBinary;
    std::string rendezvousBinary;
    // The host's and the controller's sides; none: everything on 127.0.0.1.
    std::optional<std::pair<NatTopology::Mode, NatTopology::Mode>> nat = std::nullopt;
    std::vector<std::string> hostArguments = {};
  };

  // Starts everything, waits until the host is online and pairs; throws std::runtime_error
  // (without secrets) when a step fails.
  explicit OutsideWorld(Options options);
  ~OutsideWorld();
  OutsideWorld(const OutsideWorld&) = delete;
  OutsideWorld& operator=(const OutsideWorld&) = delete;

  // Null on loopback.
  NatTopology* net() { return net_.get(); }
  QxHostProcess& host() { return *host_; }
  std::string servicesIp() const;
  std::string stun() const { return coturn_->address().description(); }
  std::string rendezvousBase() const { return base_; }
  std::string caPem() const;
  std::string ca() const { return (folder_.path() / "ca.pem").string(); }
  std::string device() const { return (folder_.path() / "device.json").string(); }
  std::uint16_t rendezvousPort() const { return rendezvousPort_; }
  std::string rendezvousLog() const;

  // qx-probe in ns (null: this process's namespace), bounded.
  ProcessResult probe(NetNamespace* ns, const std::vector<std::string>& args);
  // qx-probe COMMAND --device FILE ARGS --away ... from the controller's side.
  ProcessResult away(const std::string& command, std::vector<std::string> args);

  // The paired device, for a controller in this process.
  struct Device {
    Bytes id;
    Bytes key;
    std::string hostID;
  };
  Device pairedDevice() const;
  // The controller's outside settings (bound to 127.0.0.1 on loopback); the caller adds the
  // authority with TlsContext::addProcessAnchor(caPem()).
  AwayConfig awayConfig(bool forceRelay) const;
  // Runs fn on this thread inside the controller's namespace (as it is on loopback); threads
  // and sockets fn makes stay there.
  template <class F>
  auto inController(F&& fn) {
    if (net_) return net_->ctl().runHere(std::forward<F>(fn));
    return fn();
  }

  void stopRendezvous();
  // On the given port (0: a free one).
  void startRendezvous(std::uint16_t port);

  // What no output may hold.
  std::vector<std::string> secrets() const;
  // The host's output without its pairing lines, the server's log, coturn's tail, the rulesets.
  std::string diagnostics() const;

 private:
  NetNamespace* controllerSide() { return net_ ? &net_->ctl() : nullptr; }

  Options options_;
  std::unique_ptr<NatTopology> net_;
  ScratchDir folder_{"qx-outside-world"};
  std::unique_ptr<CoturnServer> coturn_;
  ChildProcess rendezvous_;
  std::string base_;
  std::uint16_t rendezvousPort_ = 0;
  std::unique_ptr<QxHostProcess> host_;
  std::optional<std::string> link_;
};

}  // namespace qx::testing
