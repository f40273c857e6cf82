#pragma once
// Finds the services of one type on the local network through the Avahi daemon (reached over
// the system bus), on every interface and protocol, each resolved to an address, a port and its
// TXT record. Make, start, cancel and destroy it on its queue; every handler is posted there.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qx {
class Queue;
}

namespace qx::mdns {

class Browser {
 public:
  struct Options {
    std::string type = "_qxremote._udp";
    // Nothing is announced on loopback: no daemon is asked and no handler ever runs.
    bool loopbackOnly = false;
  };

  // One resolved service.
  struct Result {
    std::string name;  // the service name, unescaped
    std::string type;
    std::string domain;
    std::string hostName;
    // Numeric; an IPv6 link-local address keeps "%interface".
    std::string address;
    std::uint16_t port = 0;
    int interfaceIndex = 0;
    bool ipv6 = false;
    // The TXT record's entries in its order: the text before the first "=" and the text after
    // it (empty when there is no "="). Raw, as announced by anyone on the network.
    std::vector<std::pair<std::string, std::string>> txt;
    friend bool operator==(const Result&, const Result&) = default;
  };

  struct Handlers {
    // Once: when the daemon has told everything it knows now, or with the first results.
    std::function<void()> ready;
    // Once, and nothing after it: no daemon, the daemon went away, or the browse failed.
    std::function<void(const std::string& reason)> failed;
    // The whole current set after every change, one result per service (name, type, domain):
    // IPv4 before IPv6, then the lowest interface index; ordered by name, type, domain.
    std::function<void(const std::vector<Result>&)> results;
  };

  Browser(Queue& queue, Options options);
  ~Browser();  // cancels
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Only the first call counts; nothing after cancel().
  void start(Handlers handlers);
  // Frees the daemon's browser and resolvers; no handler runs afterwards. Idempotent.
  void cancel();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx::mdns
