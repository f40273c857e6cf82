#pragma once
// What the host model needs from the world, each behind a small interface so that the model
// runs without Qt, X or D-Bus: real adapters live in host/platform and beside the model, fakes
// in host/core/fakes. Unless a port says otherwise it is used on the main thread only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/TestMode.hpp"
#include "kit/outside/AwayConfig.hpp"
#include "kit/protocol/Packet.hpp"
#include "kit/protocol/State.hpp"
#include "kit/security/HostIdentity.hpp"
#include "kit/security/Json.hpp"
#include "kit/security/PairedDevice.hpp"
#include "kit/security/PairingCode.hpp"
#include "kit/service/HostService.hpp"
#include "platform/http/Url.hpp"

namespace qx {

// The main thread's loop: tasks run after the current turn, repeating timers tick on it.
class MainLoop {
 public:
  class Timer {
   public:
    virtual ~Timer() = default;  // stops it; no tick runs afterwards
  };
  virtual ~MainLoop() = default;
  // Safe from any thread; fn runs on the loop's thread, in posting order.
  virtual void post(std::function<void()> fn) = 0;
  // Every `seconds`, the first tick one period from now; main thread only.
  virtual std::unique_ptr<Timer> repeat(double seconds, std::function<void()> tick) = 0;
  // Whether the caller runs on the loop's thread.
  virtual bool isCurrent() const = 0;
};

// Dates as the stored documents keep them.
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual Date now() const = 0;
};

// The app's persistent settings under plain keys. A write that cannot be stored still holds
// for this run (reads give it back).
class Defaults {
 public:
  virtual ~Defaults() = default;
  virtual std::optional<std::string> string(std::string_view key) const = 0;
  virtual std::optional<bool> boolean(std::string_view key) const = 0;
  // Any stored number.
  virtual std::optional<double> number(std::string_view key) const = 0;
  virtual void setString(std::string_view key, std::string_view value) = 0;
  virtual void setBoolean(std::string_view key, bool value) = 0;
};

// The desktop clipboard as typed entries with a change count that grows with every change of
// content or owner.
class Pasteboard {
 public:
  static constexpr std::string_view plainText = "text/plain";
  static constexpr std::string_view concealedType = "org.nspasteboard.ConcealedType";
  static constexpr std::string_view transientType = "org.nspasteboard.TransientType";

  virtual ~Pasteboard() = default;
  virtual void clearContents() = 0;
  // Starts a new item holding these types; the sets below fill it.
  virtual void declareTypes(const std::vector<std::string>& types) = 0;
  virtual void setString(std::string_view text, std::string_view type) = 0;
  virtual void setData(std::vector<std::uint8_t> data, std::string_view type) = 0;
  virtual std::int64_t changeCount() = 0;
};

// The two permission queries; neither asks the user anything.
struct PermissionReader {
  std::function<bool()> screen;  // the screen can be read
  std::function<bool()> input;   // input can be injected
};

// The session's lock and the display's sleep, read on each tick of the lock poll.
struct LockReader {
  std::function<bool()> locked;
  std::function<bool()> displayAsleep;
};

// Proves that the person at the machine owns it. `done` runs exactly once, later, on the main
// thread (never inside confirm).
class OwnerCheck {
 public:
  virtual ~OwnerCheck() = default;
  virtual void confirm(const std::string& reason, std::function<void(bool confirmed)> done) = 0;
};

// The signed versions file, checked once. `done` runs on the main thread with whether this
// version is out of date; it may never run when the process ends first.
class VersionCheck {
 public:
  virtual ~VersionCheck() = default;
  virtual void check(const http::Url& url, std::optional<std::string> version,
                     std::function<void(bool outOfDate)> done) = 0;
};

// Opens a fixed, build-time link with the desktop's handler.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual void open(std::string_view url) = 0;
};

// The model's only view of the host service and of the keep-awake object, under the kit's own
// names. Commands are queued by the service; the reads wait for its queue (main thread only).
class ServicePort {
 public:
  using Event = HostService::Event;
  using Access = HostService::Access;

  virtual ~ServicePort() = default;
  virtual const std::string& name() const = 0;

  virtual void start() = 0;
  virtual void stop(ByeReason reason) = 0;
  virtual std::optional<std::uint16_t> port() = 0;
  virtual void setAccess(Access access) = 0;
  virtual void setAskFirst(bool value) = 0;
  virtual void setPaused(bool paused) = 0;
  virtual void setState(MacState state) = 0;
  virtual std::vector<PairedDevice> devices() = 0;
  virtual bool isAtHome(const std::string& deviceID) = 0;
  virtual PairingCode openPairing(std::optional<std::string> address) = 0;
  virtual void closePairing() = 0;
  virtual void answerPairing(std::uint32_t requestID, bool allow) = 0;
  virtual void approve(const std::string& deviceID, bool allow) = 0;
  virtual void disconnect(const std::string& deviceID) = 0;
  virtual void forget(const std::string& deviceID) = 0;

  // Keep-awake.
  virtual void setHeld(bool held) = 0;
  virtual bool onExternalPower() = 0;
  virtual void wakeDisplay() = 0;

  // The capture source's failure reports, from any thread; never called without a real source.
  virtual void setOnCaptureFailure(std::function<void(bool failed)> report) = 0;
  // Hands every event, in order, to handle on the main loop until the stream ends.
  virtual void startEvents(std::shared_ptr<MainLoop> loop, std::function<void(const Event&)> handle) = 0;

  // The kit's service behind this port, for outside reach; absent for fakes.
  virtual std::shared_ptr<HostService> kitService() { return nullptr; }
};

// What the model asks of its service maker (creation steps 3 to 10).
struct ServiceRequest {
  TestMode mode;
  std::uint16_t port = 0;
  bool advertise = true;
  std::optional<std::filesystem::path> folder;  // given with --data
  std::optional<std::string> name;
  bool loopbackOnly = false;
  bool useKeychain = false;
  double doubleClickInterval = 0.5;
};
struct ServiceParts {
  std::unique_ptr<ServicePort> service;
  std::shared_ptr<const HostIdentity> identity;  // absent when it could be neither read nor made
};
using ServiceFactory = std::function<ServiceParts(const ServiceRequest&)>;

// Reach from outside, once made: start and stop return at once.
class AwayPort {
 public:
  virtual ~AwayPort() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
};
// Absent when it cannot be made.
using AwayFactory =
    std::function<std::unique_ptr<AwayPort>(ServicePort& service, const HostIdentity& identity, AwayConfig config)>;

}  // namespace qx
