#pragma once
// The host's standing connection to the rendezvous service: connects, proves the host's
// identity on each challenge, keeps the connection alive with pings, reconnects after a loss on
// a growing delay (or the one the service asked for) and hands each visitor's mailbox messages
// to its owner. Everything runs on the owner's queue; callbacks hold the object weakly.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "kit/outside/RendezvousSocket.hpp"
#include "kit/protocol/Bytes.hpp"
#include "kit/security/HostIdentity.hpp"
#include "platform/http/Url.hpp"

namespace qx {
class Queue;
class Timer;

class RendezvousHost : public std::enable_shared_from_this<RendezvousHost> {
 public:
  // States, cases in this order; BackingOff carries the seconds until the next attempt.
  struct BackingOff {
    double seconds = 0;
    friend bool operator==(const BackingOff&, const BackingOff&) = default;
  };
  struct Connecting {
    friend bool operator==(const Connecting&, const Connecting&) = default;
  };
  struct Online {
    friend bool operator==(const Online&, const Online&) = default;
  };
  struct Offline {
    friend bool operator==(const Offline&, const Offline&) = default;
  };
  using State = std::variant<BackingOff, Connecting, Online, Offline>;

  // Without the service's "ok" this long after the socket opened, the attempt counts as lost.
  static constexpr double okDeadline = 30;
  static constexpr std::uint16_t goingAway = 1001;

  // base is the service's base URL; one that is not http(s)/ws(s), or plain to a host that is
  // not loopback, is refused: the object stays offline and never connects (one log line).
  // connect defaults to RendezvousSocket::webSocket().
  static std::shared_ptr<RendezvousHost> make(const http::Url& base, const HostIdentity& identity, Queue& queue,
                                              RendezvousSocket::Connect connect = {});
  ~RendezvousHost();
  RendezvousHost(const RendezvousHost&) = delete;
  RendezvousHost& operator=(const RendezvousHost&) = delete;

  // Set by the owner after make, on the queue.
  std::function<void(std::uint32_t mailbox, Bytes message)> onMessage;
  std::function<void(const State&)> onState;
  // Upper bound of the computed delay, and the keep-alive period (a ping without its pong
  // within one period is a loss). Set before start.
  double maxRetry = 60;
  double pingInterval = 60;

  // The connection URL (before the scheme is rewritten for the web socket).
  const http::Url& url() const { return url_; }
  bool refused() const { return refused_; }
  const State& state() const { return state_; }
  int failures() const { return failures_; }

  void start();
  // Closes with 1001 and cancels any pending reconnect; offline until the next start.
  void stop();
  // One binary frame of the mailbox and the bytes, only while online.
  void send(std::uint32_t mailbox, ByteView message);

 private:
  RendezvousHost(http::Url url, bool refused, const HostIdentity& identity, Queue& queue,
                 RendezvousSocket::Connect connect);

  void connect();
  void opened(std::uint64_t attempt);
  void text(std::uint64_t attempt, const std::string& text);
  void binary(std::uint64_t attempt, const Bytes& frame);
  void loss(std::uint64_t attempt);
  void keepAlive(std::uint64_t attempt);
  void pingDue(std::uint64_t attempt);
  void cancelTimers();
  void setState(State state);

  const http::Url url_;
  const bool refused_;
  const HostIdentity identity_;
  Queue& queue_;
  const RendezvousSocket::Connect connect_;

  State state_ = Offline{};
  std::shared_ptr<RendezvousSocket> socket_;
  std::uint64_t attempt_ = 0;
  bool running_ = false;
  bool accepted_ = false;
  bool pingOutstanding_ = false;
  int failures_ = 0;
  double backoff_ = 0;
  std::unique_ptr<Timer> pinger_;
  std::unique_ptr<Timer> okTimer_;
  std::unique_ptr<Timer> reconnect_;
};

}  // namespace qx
