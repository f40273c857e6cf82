#pragma once
// A controller's visit to its host through the rendezvous service: one web socket on which the
// host's messages arrive and the controller's go out, until a path is chosen. Also the relay
// credentials the service hands out for a host's relay ticket.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kit/outside/RendezvousSocket.hpp"
#include "kit/protocol/Bytes.hpp"
#include "platform/http/Url.hpp"

namespace qx {
class Queue;

class RendezvousVisit : public std::enable_shared_from_this<RendezvousVisit> {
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

    static constexpr std::chrono::milliseconds fetchTimeout{5'000};
    static constexpr std::chrono::milliseconds reportTimeout{60'000};

    using Done = std::function<void(std::optional<Credential>)>;
    using Fetch = std::function<void(const http::Url& base, const std::map<std::string, std::string>& body,
                                     Queue& queue, Done done)>;
    using ReportUsed = std::function<void(const http::Url& base, const std::string& username, Queue& queue)>;

    // POST base/v1/turn with the members as compact JSON (application/json, 5 s); done on the
    // queue, never inline, with the credential of a 200 answer, else nothing. Never follows a
    // redirect: the body carries a ticket or token.
    static void fetch(const http::Url& base, const std::map<std::string, std::string>& body, Queue& queue,
                      Done done);
    // POST base/v1/turn/used {"username":…} without a content type (60 s); the answer is not read.
    static void reportUsed(const http::Url& base, const std::string& username, Queue& queue);

    friend bool operator==(const Credential&, const Credential&) = default;
  };

  static constexpr std::uint16_t normalClose = 1000;
  static constexpr std::uint16_t hostNotConnected = 4404;

  // Opens the visit to base/v1/c/<hostID> at once. A base that is not http(s)/ws(s), or plain to
  // a host that is not loopback, ends the visit with Other (posted; one log line). connect
  // defaults to RendezvousSocket::webSocket().
  static std::shared_ptr<RendezvousVisit> make(const http::Url& base, const std::string& hostID, Queue& queue,
                                               RendezvousSocket::Connect connect = {});
  ~RendezvousVisit();
  RendezvousVisit(const RendezvousVisit&) = delete;
  RendezvousVisit& operator=(const RendezvousVisit&) = delete;

  // Set by the owner right after make, on the queue.
  std::function<void(Bytes message)> onMessage;
  // Exactly once, when the visit ends.
  std::function<void(std::optional<Refusal> refusal)> onClose;

  // The socket the owner writes its binary messages on; absent once the visit ended.
  const std::shared_ptr<RendezvousSocket>& task() const { return task_; }
  const std::optional<Refusal>& refusal() const { return refusal_; }

  // Ends the visit and reports refusal (the owner closes the task first and passes none).
  void close(std::optional<Refusal> refusal);

 private:
  explicit RendezvousVisit(Queue& queue) : queue_(queue) {}
  void ended(const RendezvousSocket::End& end);

  Queue& queue_;
  std::shared_ptr<RendezvousSocket> task_;
  std::optional<Refusal> refusal_;
  bool done_ = false;
};

}  // namespace qx
