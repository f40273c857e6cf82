#pragma once
// A UDP socket connected to one peer: the kernel delivers only that peer's datagrams. Marked
// DSCP EF (TOS / traffic class 0xB8) with a 4 MiB receive buffer. open() may run on any thread
// (the socket belongs to that thread's network namespace); start, send, cancel and destroy it on
// its queue, where every handler runs.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace qx {
class Queue;
}

namespace qx::net {

class UdpClient {
 public:
  // A numeric host (IPv4 or IPv6 literal without brackets; IPv6 link-local keeps its
  // "%interface") and a port. No name lookup.
  struct Peer {
    std::string host;
    std::uint16_t port = 0;
  };
  struct Options {
    // Only a loopback peer is dialled (else failed(ENETUNREACH) and no socket is made); the
    // socket binds 127.0.0.1 or ::1.
    bool loopbackOnly = false;
  };
  struct Handlers {
    // Exactly one of ready and failed is posted after start(), never called inline.
    std::function<void()> ready;
    // errno: EINVAL for a host that is not a numeric address, ENETUNREACH for a peer refused by
    // loopbackOnly, else the socket call's error. Also posted when receiving ends with an error
    // other than ECONNREFUSED and EHOSTUNREACH (ignored: a peer that starts listening later is
    // still heard). The socket is closed then.
    std::function<void(int error)> failed;
    // One whole datagram, valid during the call. At most 64 per turn of the queue.
    std::function<void(std::span<const std::uint8_t>)> datagram;
  };

  // Never null. A failure to make the socket shows as failed() after start().
  static std::unique_ptr<UdpClient> open(const Peer& peer, Options options, Queue& queue);

  ~UdpClient();  // cancels
  UdpClient(const UdpClient&) = delete;
  UdpClient& operator=(const UdpClient&) = delete;

  // Posts the state and begins receiving. Only the first call counts; nothing after cancel().
  void start(Handlers handlers);
  // One datagram, without waiting; errors are ignored. Nothing after cancel() or failed.
  void send(std::span<const std::uint8_t> datagram);
  // send, then cancel: the datagram is with the kernel before the socket closes.
  void sendThenCancel(std::span<const std::uint8_t> datagram);
  // Closes the socket; no handler runs afterwards. Idempotent.
  void cancel();
  bool isCancelled() const;

  struct Core;  // internal

 private:
  explicit UdpClient(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace qx::net
