#pragma once
// A rendezvous service for tests and for trying outside reach on one machine: one TCP port for
// the hosts' and visitors' web sockets and the relay-credential POSTs, on its own thread, plain
// or TLS. It implements what the clients expect and checks proofs and tickets the safe way
// (RendezvousRules). Log lines name events, host ids, mailboxes, reasons and reported user
// names, never a secret. Links no test framework (qx-rendezvous uses it).
//
//   RendezvousServer server({.turnUrls = {rendezvous::turnUrl("127.0.0.1", coturn.address().port())},
//                            .turnUser = coturn.user().name, .turnPassword = coturn.user().password});
//   base = server.baseUrl();  // "http://127.0.0.1:<port>"
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/protocol/Bytes.hpp"
#include "testing/outside/RendezvousRules.hpp"

namespace qx::testing {

class RendezvousServer {
 public:
  struct Tls {
    std::string certificatePem;  // its SAN must hold the listening address
    std::string keyPem;
  };
  struct Options {
    std::string listen = "127.0.0.1";
    std::uint16_t port = 0;  // 0: a free one
    std::string prefix;      // "/rv": every path lives below it
    std::optional<Tls> tls = std::nullopt;
    std::vector<std::string> turnUrls = {};
    std::string turnUser = {};
    std::string turnPassword = {};
    double ttl = 600;
    double idleAllowance = 150;  // seconds without a frame before a web socket is dropped
    std::size_t maxConnections = 1024;
    // Event lines, called on the server's thread. None: no log.
    std::function<void(const std::string&)> log = nullptr;
  };

  // Listens at once; throws std::runtime_error when the address cannot be bound or the TLS
  // certificate is unusable.
  explicit RendezvousServer(Options options);
  // Closes every web socket with 1001 and stops.
  ~RendezvousServer();
  RendezvousServer(const RendezvousServer&) = delete;
  RendezvousServer& operator=(const RendezvousServer&) = delete;

  std::uint16_t port() const;
  // "http://ADDR:PORT/prefix" (https with TLS), what clients take as their base URL.
  std::string baseUrl() const;
  // Closes every web socket with 1001, refuses new connections and stops the thread. Idempotent.
  void stop();

  // Test hooks; all thread-safe.
  std::vector<std::string> registeredHosts() const;
  bool isRegistered(const std::string& hostId) const;
  void sendBackoff(const std::string& hostId, double seconds);
  void sendText(const std::string& hostId, const std::string& text);
  void sendBinary(const std::string& hostId, const Bytes& bytes);
  // Slows reading the host's socket to a byte a second, so its pings go unanswered (one already
  // in flight may still get its pong).
  void freeze(const std::string& hostId);
  enum class Drop : std::uint8_t { graceful, abort };
  // graceful: close 1001; abort: the TCP connection is shut without a close frame.
  void dropHost(const std::string& hostId, Drop how);

  // How visits are met from now on: texts sent at once, then closed with closeCode (0: the TCP
  // connection is cut without a close frame) or, without one, served as usual.
  struct VisitScript {
    std::vector<std::string> texts = {};
    std::optional<std::uint16_t> closeCode = std::nullopt;
  };
  void setVisitScript(std::optional<VisitScript> script);

  // The next POST /v1/turn answers, in order, before the real rules apply again.
  struct ScriptedAnswer {
    int status = 200;
    std::string body = {};
    std::chrono::milliseconds delay{0};
  };
  void scriptTurnAnswer(ScriptedAnswer answer);
  // Moves the server's monotonic clock (renew tokens, rate limit) forward.
  void advanceClock(double seconds);

  // Counts by event and reason ("auth refused: id mismatch", "ticket refused: expired",
  // "turn answered", "renew answered", "renew refused", "visit offline", ...).
  std::map<std::string, int> counters() const;
  int count(const std::string& key) const;
  std::vector<std::string> reportedUsers() const;
  struct Attempt {
    enum class Kind : std::uint8_t { host, visit } kind = Kind::host;
    std::string hostId;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Attempt> attempts() const;
  // The close codes the server received from hosts and visitors, in order.
  std::vector<std::uint16_t> closeCodesReceived() const;
  std::vector<std::string> logLines() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qx::testing
