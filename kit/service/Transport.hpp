#pragma once
// What the host service needs of its network layer: a datagram listener that splits traffic by
// remote end into connections, and an advertisement. The real ones sit on the platform's
// sockets and mDNS; tests may put their own behind the same interfaces.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kit/protocol/Bytes.hpp"

namespace qx {
class Queue;

// One remote end of the listener. Every call and handler runs on the owner's queue.
class ServiceConnection {
 public:
  virtual ~ServiceConnection() = default;
  // Unique for the life of the process.
  virtual std::uint64_t id() const = 0;
  // The remote host as text: dotted IPv4 for mapped addresses, IPv6 with "%scope" when link-local.
  virtual std::string remoteText() const = 0;
  // The interface the last datagram arrived on; absent when unknown.
  virtual std::optional<std::string> interfaceName() const = 0;
  // onDatagram receives every datagram from now on; onClosed runs once when the connection is
  // cancelled or its listener goes.
  virtual void start(std::function<void(Bytes)> onDatagram, std::function<void()> onClosed) = 0;
  // Errors are swallowed.
  virtual void send(ByteView datagram) = 0;
  // Sends, then cancels once the datagram is handed over.
  virtual void sendThenCancel(ByteView datagram) = 0;
  virtual void cancel() = 0;
};

class ServiceListener {
 public:
  virtual ~ServiceListener() = default;
  // Closes the socket and ends every connection; no handler runs afterwards.
  virtual void cancel() = 0;
};

struct ListenerHandlers {
  // Posted to the queue once the port is bound; never called inline from the factory.
  std::function<void(std::uint16_t port)> ready;
  // The listener failed after it was made; it is dead.
  std::function<void(std::string error)> failed;
  // A datagram from an unknown remote made a connection; the owner starts or cancels it.
  std::function<void(std::shared_ptr<ServiceConnection>)> connection;
};

struct ListenerOptions {
  std::uint16_t port = 0;     // 0: any free port
  bool loopbackOnly = false;  // bind 127.0.0.1 only
};

// The error is a description for the failure line.
using ListenerFactory = std::function<std::expected<std::unique_ptr<ServiceListener>, std::string>(
    Queue& queue, const ListenerOptions& options, ListenerHandlers handlers)>;

// Holds the advertisement while it lives.
class ServiceAdvertisement {
 public:
  virtual ~ServiceAdvertisement() = default;
};

struct AdvertisementInfo {
  std::string name;
  std::string macID;
  std::uint16_t port = 0;
};

// onError gets a description whenever advertising fails; listening is not affected.
using AdvertiserFactory = std::function<std::unique_ptr<ServiceAdvertisement>(
    Queue& queue, const AdvertisementInfo& info, std::function<void(std::string)> onError)>;

}  // namespace qx
