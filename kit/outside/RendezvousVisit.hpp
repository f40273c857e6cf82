#pragma once
// A controller's visit to its host through the rendezvous service: one web socket on which the
// host's messages arrive and the controller's go out, until a path is chosen. Also the relay
// credentials the service hands out for a host's relay ticket.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kit/protocol/Bytes.hpp"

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

  // Short-lived TURN credentials. Holds a password and a token: never print one.
  struct Credential {
    std::string username;
    std::string password;
    // host:port, an IPv6 host in brackets.
    std::string server;
    // Seconds, finite, in (0, 86400].
    double ttl = 120;
    std::optional<std::string> renew;

    // The service's answer body; nothing unless it has text "username" and "password" and a
    // list of texts "urls" of which one is acceptable (the first such wins).
    static std::optional<Credential> parse(ByteView body);
    // "turn:host[:port][?query]" with "transport=udp" in any query; the server text, port
    // 3478 when none is given.
    static std::optional<std::string> turnServer(std::string_view url);

    friend bool operator==(const Credential&, const Credential&) = default;
  };
};

}  // namespace qx
