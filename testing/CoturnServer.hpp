#pragma once
// A private TURN/STUN server for one test binary: coturn on 127.0.0.1 with a free listening
// port, its own relay port window, two throw-away users and a temporary folder, started without
// a shell or configuration file and stopped by the exact PID it was given.
//
//   QX_REQUIRE_OR_SKIP(CoturnServer::available(), "turnserver is not installed");
//   CoturnServer server;  // throws when it cannot be made ready
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/protocol/PeerAddress.hpp"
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

  // extraArgs are appended to the command line (for example --denied-peer-ip=...).
  explicit CoturnServer(std::vector<std::string> extraArgs = {});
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

  std::vector<std::string> extraArgs_;
  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  std::uint16_t minPort_ = 0;
  std::vector<User> users_;
  ChildProcess process_;
};

}  // namespace qx::testing
