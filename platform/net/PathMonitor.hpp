#pragma once
// Watches the network path: links, addresses and routes, through rtnetlink. The summary is
// "satisfied" or "unsatisfied" (whether a non-loopback interface is up and running with an
// address other than a link-local one), a space, the names of those interfaces in index order
// joined by ",", a space, the gateways of the main table's default routes (IPv4 then IPv6, each
// family sorted; an IPv6 link-local gateway keeps "%interface") joined by ",".
//
// create() may run on any thread: the monitor sees the network namespace of that thread. start,
// cancel and destroy it on its queue, where the handler runs.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/net/UdpListener.hpp"  // NetError

namespace qx {
class Queue;
}

namespace qx::net {

class PathMonitor {
 public:
  // Changes that come together are read 200 ms after the first of them, as one.
  static constexpr double kSettle = 0.2;

  static std::expected<std::unique_ptr<PathMonitor>, NetError> create(Queue& queue);
  ~PathMonitor();  // cancels
  PathMonitor(const PathMonitor&) = delete;
  PathMonitor& operator=(const PathMonitor&) = delete;

  // The first summary is posted at once (never inline); later ones only when they differ from
  // the last handed up. Only the first call counts.
  void start(std::function<void(const std::string& summary)> onPath);
  // No handler runs afterwards. Idempotent.
  void cancel();

  // The summary now, read through the monitor's own namespace; an error when the kernel cannot
  // be asked.
  std::expected<std::string, NetError> summary() const;

  struct Core;  // internal

 private:
  explicit PathMonitor(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace qx::net
