#pragma once
// Turning a server's "host:port" text into an address without blocking the queue: a literal at
// once, a name through the system resolver off the queue.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kit/protocol/PeerAddress.hpp"

namespace qx {
class Queue;

class ServerAddress {
 public:
  using Done = std::function<void(std::optional<PeerAddress>)>;
  // Resolves a name; done on the queue, never inline.
  using ResolveName = std::function<void(const std::string& host, std::uint16_t port, Queue& queue, Done done)>;

  // The system resolver, on the queue's context.
  static ResolveName system();

  struct Lookup {
    std::optional<PeerAddress> address;  // a literal, known at once
    bool pending = false;                // a name: done will run later
  };
  // Neither an address nor pending for text that is not host:port.
  static Lookup lookup(std::string_view text, Queue& queue, const ResolveName& resolve, Done done);
};

}  // namespace qx
