#pragma once
// A private X server for tests. Xvfb picks a free display number itself (-displayfd), so
// servers started in parallel never collide. The test process never sets DISPLAY: components
// take the display name as a parameter and tools get it only in their own environment.
//
//   static std::unique_ptr<XvfbServer> x;            // one server per suite
//   QX_REQUIRE_OR_SKIP(XvfbServer::available(), XvfbServer::unavailableReason());
//   x = std::make_unique<XvfbServer>();
//   auto r = x->runTool({"xrandr", "--query"});
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/Process.hpp"

namespace qx::testing {

class XvfbServer {
 public:
  struct Options {
    Options(int width = 1920, int height = 1080, std::vector<std::string> disabledExtensions = {})
        : width(width), height(height), disabledExtensions(std::move(disabledExtensions)) {}
    int width;
    int height;
    // Started without these extensions (each becomes -extension NAME), and not waited for.
    std::vector<std::string> disabledExtensions;
    // A fixed display number instead of the lowest free one, for a test that must find its
    // server again at the same name (other tests take the lowest free numbers).
    std::optional<int> display;
  };

  static constexpr std::chrono::milliseconds kDisplayWait{10000};
  static constexpr std::chrono::milliseconds kConnectWait{5000};
  static constexpr std::chrono::milliseconds kToolTimeout{5000};

  // Whether the Xvfb binary is installed; the reason names what is missing.
  static bool available();
  static std::string unavailableReason();

  // Starts Xvfb and waits, bounded, for its display number and for a client connection that
  // offers XTEST, RANDR and XKEYBOARD. Throws std::runtime_error carrying the server's log (also
  // printed to stderr) when any step fails; nothing is left running then.
  XvfbServer() : XvfbServer(Options{}) {}
  explicit XvfbServer(Options options);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  int displayNumber() const { return number_; }
  // ":N", for xcb_connect and for tools.
  const std::string& displayName() const { return name_; }
  int width() const { return options_.width; }
  int height() const { return options_.height; }
  // The server's PID while it runs, else -1.
  pid_t pid() const { return process_.pid(); }
  const std::string& logPath() const { return logPath_; }
  std::string log() const;

  // SIGTERM to the PID it started, reap within grace, else SIGKILL and reap. Idempotent.
  void stop(std::chrono::milliseconds grace = ChildProcess::kStopGrace);

  // Runs an X tool (xclip, xrandr, setxkbmap, xdotool, xdpyinfo...) on display with DISPLAY set
  // only in the tool's environment, bounded by timeout, feeding input to its stdin.
  static ProcessResult runTool(const std::vector<std::string>& argv, const std::string& display,
                               std::chrono::milliseconds timeout = kToolTimeout, std::string_view input = {});
  // The same on this server.
  ProcessResult runTool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = kToolTimeout,
                        std::string_view input = {}) const {
    return runTool(argv, name_, timeout, input);
  }

 private:
  [[noreturn]] void failStart(const std::string& why);

  Options options_;
  std::string dir_;
  std::string logPath_;
  ChildProcess process_;
  int number_ = -1;
  std::string name_;
};

}  // namespace qx::testing
