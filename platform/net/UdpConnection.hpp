#pragma once
// One remote end (address and port) of a UdpListener. Made by the listener for the first
// datagram from an endpoint it does not know; the owner then starts it or cancels it. Every
// call, and every handler, runs on the listener's queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qx::net {

class UdpConnection {
 public:
  using Bytes = std::vector<std::uint8_t>;

  virtual ~UdpConnection() = default;

  // Unique within the process, never 0, never reused.
  virtual std::uint64_t id() const = 0;
  // The remote host as text: dotted IPv4 (also for v4-mapped), IPv6 with "%interface" for a
  // scoped address.
  virtual const std::string& remoteText() const = 0;
  virtual std::uint16_t remotePort() const = 0;
  // The interface the last datagram from this remote arrived on; absent when unknown.
  virtual std::optional<std::string> interfaceName() const = 0;

  // Admits the connection. onCancelled runs once, posted to the queue, when the connection
  // ends: cancel(), sendThenCancel(), or the listener's cancellation.
  virtual void start(std::function<void()> onCancelled) = 0;
  // Arms one receive: handler gets the next datagram (queued ones first, posted to the
  // queue). At most 64 datagrams wait while no receive is armed; later ones are dropped.
  virtual void receive(std::function<void(Bytes)> handler) = 0;
  // One datagram from the address the remote last wrote to. Errors are swallowed.
  virtual void send(std::span<const std::uint8_t> datagram) = 0;
  // send, then cancel: the datagram is with the kernel before the connection ends.
  virtual void sendThenCancel(std::span<const std::uint8_t> datagram) = 0;
  // Leaves the listener's map at once; the next datagram from the endpoint makes a new
  // connection. Idempotent.
  virtual void cancel() = 0;
  virtual bool isCancelled() const = 0;
};

}  // namespace qx::net
