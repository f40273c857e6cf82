#pragma once
// A private dbus-daemon for tests: a system-type (or session-type) bus on a unix socket in its own temporary
// folder, with EXTERNAL authentication and a policy that allows everything. Stopped by the exact
// PID it started; the folder goes with it.
//
//   QX_REQUIRE_OR_SKIP(DbusDaemon::available(), DbusDaemon::unavailableReason());
//   DbusDaemon bus;                       // or DbusDaemon bus({.ns = &namespace})
//   env DBUS_SYSTEM_BUS_ADDRESS=bus.address() ...
#include <chrono>
#include <string>

#include "testing/Process.hpp"

namespace qx::testing {

class NetNamespace;

class DbusDaemon {
 public:
  static constexpr std::chrono::milliseconds kStartWait{5000};

  enum class Type { system, session };
  struct Options {
    const NetNamespace* ns = nullptr;  // run the daemon inside this namespace
    Type type = Type::system;          // the <type> of the bus configuration
  };

  static bool available();
  static std::string unavailableReason();

  DbusDaemon() : DbusDaemon(Options{}) {}
  // Throws std::runtime_error with the daemon's log when it does not come up in time.
  explicit DbusDaemon(Options options);
  ~DbusDaemon();
  DbusDaemon(const DbusDaemon&) = delete;
  DbusDaemon& operator=(const DbusDaemon&) = delete;

  // "unix:path=<folder>/bus".
  const std::string& address() const { return address_; }
  const std::string& folder() const { return folder_; }
  pid_t pid() const { return process_.pid(); }
  void stop();

 private:
  std::string folder_;
  std::string address_;
  ChildProcess process_;
};

}  // namespace qx::testing
