#pragma once
// A private TURN/STUN server for one test binary: coturn on 127.0.0.1 with a free listening
// port, its own relay port window, two throw-away users and a temporary folder, started without
// a shell or configuration file and stopped by the exact PID it was given.
//
//   QX_REQUIRE_OR_SKIP(CoturnServer::available(), "turnserver is not installed");
//   CoturnServer server;  // throws when it cannot be made ready
//
// With Options it listens and relays on another address, for example inside a namespace:
//   CoturnServer::Options options;
//   options.listenIp = "203.0.113.2";
//   options.netns = &wan;
//   CoturnServer inWan(options);
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/protocol/PeerAddress.hpp"
#include "testing/NetNamespace.hpp"
#include "testing/Process.hpp"

namespace qx::testing {

class CoturnServer {
 public:
  struct User {
    std::string name;
    std::string password;
  };

  static constexpr const char* realm = "qx.test";

  static bool available();

  struct Options {
    Options() {}  // not an aggregate, so a brace list of arguments still means extraArgs
    std::string listenIp = "127.0.0.1";
    std::string relayIp;                   // empty: the listening address
    const NetNamespace* netns = nullptr;   // started (and checked for readiness) inside it
    std::vector<std::string> extraArgs;    // appended to the command line
  };

  // extraArgs are appended to the command line (for example --denied-peer-ip=...).
  explicit CoturnServer(std::vector<std::string> extraArgs = {});
  // Loopback peers are allowed only when the listening address is loopback.
  explicit CoturnServer(Options options);
  ~CoturnServer();
  CoturnServer(const CoturnServer&) = delete;
  CoturnServer& operator=(const CoturnServer&) = delete;

  PeerAddress address() const;
  std::uint16_t minRelayPort() const { return minPort_; }
  std::uint16_t maxRelayPort() const { return static_cast<std::uint16_t>(minPort_ + 63); }
  const User& user() const { return users_[0]; }
  const User& secondUser() const { return users_[1]; }
  pid_t pid() const { return process_.pid(); }
  // The last lines of the server's log, for failure messages.
  std::string logTail(std::size_t lines = 30) const;

  void stop();

 private:
  bool start();
  bool waitReady();

  Options options_;
  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  std::uint16_t minPort_ = 0;
  std::vector<User> users_;
  ChildProcess process_;
};

}  // namespace qx::testing
