#pragma once
// An avahi-daemon for tests, inside a network namespace the test made and on a private bus
// (DbusDaemon), in a private mount namespace so that its fixed pid-file and socket paths never
// meet another daemon's. It announces on one interface only, IPv4, with wide-area, workstation,
// hinfo and reflector off. Stopped by the exact PID it started.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/Process.hpp"

namespace qx::testing {

class DbusDaemon;
class NetNamespace;

class AvahiDaemon {
 public:
  static constexpr std::chrono::milliseconds kStartWait{10000};

  struct Options {
    std::string interface = "en0";
    std::string hostName;  // empty: a name unique to this test run
  };

  // A resolved service as avahi-browse reports it.
  struct Found {
    std::string interface;
    std::string name;  // unescaped
    std::string type;
    std::string host;
    std::string address;
    std::uint16_t port = 0;
    std::vector<std::string> txt;  // unquoted entries
  };

  static bool available();
  static std::string unavailableReason();

  // Throws std::runtime_error with the daemon's log when it does not come up in time.
  AvahiDaemon(const NetNamespace& ns, const DbusDaemon& bus) : AvahiDaemon(ns, bus, Options{}) {}
  AvahiDaemon(const NetNamespace& ns, const DbusDaemon& bus, Options options);
  ~AvahiDaemon();
  AvahiDaemon(const AvahiDaemon&) = delete;
  AvahiDaemon& operator=(const AvahiDaemon&) = delete;

  pid_t pid() const { return process_.pid(); }
  const std::string& hostName() const { return hostName_; }
  std::string log() const;
  void stop();

  // One "avahi-browse -rpt type" on this daemon's bus (bounded), resolved entries only.
  std::vector<Found> browse(const std::string& type) const;
  // Browses again until pred accepts the result or timeout passes; returns the last result.
  template <class Pred>
  std::vector<Found> browseUntil(const std::string& type, Pred pred,
                                 std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<Found> found;
    do {
      found = browse(type);
      if (pred(found)) break;
    } while (std::chrono::steady_clock::now() < deadline);
    return found;
  }

  // Parses avahi-browse's parsable output.
  static std::vector<Found> parseBrowse(const std::string& output);

 private:
  const NetNamespace& ns_;
  std::string busAddress_;
  std::string folder_;
  std::string hostName_;
  ChildProcess process_;
};

}  // namespace qx::testing
