#pragma once
// The host app's one observable state object. It builds the host service with what the service
// needs (store, identity, input sink, screen source, keep-awake), starts it, mirrors its events
// into properties, passes the user's answers and settings back to it and keeps the settings.
// Confined to the main thread (checked in debug builds); timers, tasks and kit callbacks hold it
// weakly.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/core/CheckRow.hpp"
#include "host/core/Panes.hpp"
#include "host/core/Permission.hpp"
#include "host/core/Ports.hpp"
#include "host/core/TestMode.hpp"
#include "platform/settings/BuildSettings.hpp"

namespace qx {

class HostModel : public std::enable_shared_from_this<HostModel> {
 public:
  using Access = HostService::Access;
  using Failure = HostService::Failure;
  using PairingRequest = HostService::PairingRequest;
  using Event = HostService::Event;

  // A connected device as the app shows it; identified by its device's id.
  struct Visitor {
    PairedDevice device;
    Date since;
    bool atHome = true;
    bool linkLost = false;
    friend bool operator==(const Visitor&, const Visitor&) = default;
  };

  // The first-run window's view of pairing; the named cases first.
  struct PairingStage {
    enum class Kind : std::uint8_t { asking, paired, idle, showing, expired };
    Kind kind = Kind::idle;
    std::string name;  // asking and paired only
    friend bool operator==(const PairingStage&, const PairingStage&) = default;
  };

  // The observables, in declaration order.
  enum class Property : std::uint8_t {
    access,
    askFirst,
    paused,
    keepAwake,
    pluggedIn,
    screenPermission,
    inputPermission,
    captureFailed,
    code,
    codeExpires,
    codeExpired,
    pairingRequest,
    connectRequests,
    visitors,
    devices,
    problem,
    listening,
    storeProblem,
    justPaired,
    updateNeeded,
  };
  static constexpr std::size_t propertyCount = 20;
  // What checkRows() reads: a view showing the rows re-reads them when one of these changes.
  static constexpr std::array<Property, 8> checkRowsDependsOn{
      Property::access,          Property::listening,  Property::screenPermission, Property::inputPermission,
      Property::keepAwake,       Property::pluggedIn,  Property::visitors,         Property::storeProblem};

  // Ends the observation when destroyed.
  class Subscription {
   public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
      if (this != &other) {
        reset();
        cancel_ = std::exchange(other.cancel_, nullptr);
      }
      return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }
    void reset() {
      if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
    }

   private:
    std::function<void()> cancel_;
  };
  using Observer = std::function<void(Property)>;

  struct Options {
    Environment environment;
    std::uint16_t port = 0;
    bool advertise = true;
    std::optional<std::filesystem::path> folder;
    std::optional<std::string> name;
    bool loopbackOnly = false;
    bool outsideReady = false;
    double doubleClickInterval = 0.5;
  };

  struct Deps {
    std::shared_ptr<MainLoop> loop;
    std::shared_ptr<WallClock> clock;
    std::shared_ptr<Defaults> defaults;
    std::shared_ptr<Pasteboard> pasteboard;
    PermissionReader permissions;
    LockReader lock;
    std::shared_ptr<OwnerCheck> owner;
    std::shared_ptr<VersionCheck> versions;
    std::shared_ptr<UrlOpener> urlOpener;
    AwayFactory makeAway;
    ServiceFactory makeService;
    // Null: the compiled build settings. Must outlive the model.
    const settings::BuildSettings* build = nullptr;
  };

  // Creation steps 1 to 13; writes nothing.
  static std::shared_ptr<HostModel> create(Options options, Deps deps);
  ~HostModel();
  HostModel(const HostModel&) = delete;
  HostModel& operator=(const HostModel&) = delete;

  Subscription observe(Observer observer);

  // Start steps 1 to 8; once, right after creation.
  void start();
  // One service event; called by the event pump.
  void handle(const Event& event);

  // Answers.
  // Sends the answer only when requestID is the request on show, then empties it.
  void answerPairing(std::uint32_t requestID, bool allow);
  void answerConnect(const PairedDevice& device, bool allow);

  // Pairing code.
  void startPairing();
  void cancelPairing();
  void copyLink();

  // Settings.
  void chooseAccess(Access access);
  void setAskFirst(bool value);
  void setKeepAwake(bool value);
  void setPaused(bool value);
  void updateOutside();
  // At quit: outside reach stops and is dropped.
  void stopOutside();
  void updateKeepAwake();

  // Mac state.
  void updateStateTimer();
  void readLockState();
  MacState macState() const;

  // Permissions. watchPermissions(true) adds a watcher (reading at once and restarting the poll),
  // false removes one; the poll stops when none is left.
  void refreshPermissions();
  void watchPermissions(bool on);
  int permissionWatchers() const { return permissionWatchers_; }

  void checkForUpdate();

  std::vector<CheckRow> checkRows() const;
  PairingStage pairingStage() const;

  // Set by the entry; run for every pairing and connection request.
  void setOnNeedsAnswer(std::function<void()> fn) { onNeedsAnswer_ = std::move(fn); }

  // Reads.
  Access access() const { return access_; }
  bool askFirst() const { return askFirst_; }
  bool paused() const { return paused_; }
  bool keepAwake() const { return keepAwake_; }
  bool pluggedIn() const { return pluggedIn_; }
  Permission screenPermission() const { return screenPermission_; }
  Permission inputPermission() const { return inputPermission_; }
  bool captureFailed() const { return captureFailed_; }
  const std::optional<PairingCode>& code() const { return code_; }
  const std::optional<Date>& codeExpires() const { return codeExpires_; }
  bool codeExpired() const { return codeExpired_; }
  const std::optional<PairingRequest>& pairingRequest() const { return pairingRequest_; }
  const std::vector<PairedDevice>& connectRequests() const { return connectRequests_; }
  const std::vector<Visitor>& visitors() const { return visitors_; }
  const std::vector<PairedDevice>& devices() const { return devices_; }
  const std::optional<Failure>& problem() const { return problem_; }
  bool listening() const { return listening_; }
  const std::optional<Failure>& storeProblem() const { return storeProblem_; }
  const std::optional<PairedDevice>& justPaired() const { return justPaired_; }
  bool updateNeeded() const { return updateNeeded_; }

  bool outsideReady() const { return outsideReady_; }
  bool started() const { return started_; }
  bool dryRunInput() const { return mode_.dryRunInput; }
  bool dryRunCapture() const { return mode_.dryRunCapture; }
  bool loopbackOnly() const { return options_.loopbackOnly; }
  const std::shared_ptr<const HostIdentity>& identity() const { return identity_; }
  bool awayRunning() const { return away_ != nullptr; }
  bool confirmationPending() const { return confirming_; }
  MacState lockState() const { return lockState_; }
  const std::optional<std::int64_t>& copiedChange() const { return copiedChange_; }
  bool permissionPolling() const { return permissionTimer_ != nullptr; }
  bool lockPolling() const { return stateTimer_ != nullptr; }

  ServicePort& service() { return *service_; }
  const ServicePort& service() const { return *service_; }
  const settings::BuildSettings& build() const { return *build_; }
  Defaults& defaults() { return *deps_.defaults; }
  UrlOpener& urlOpener() { return *deps_.urlOpener; }
  MainLoop& loop() { return *deps_.loop; }
  Date now() const { return deps_.clock->now(); }

  // The outside configuration that updateOutside() builds; absent without a rendezvous address.
  std::optional<AwayConfig> awayConfig() const;

  // Views: further operations on the model live in HostModelViews.cpp.
  // Whether the host is ready for a device, as the panel's status block says it.
  struct Readiness {
    enum class Kind : std::uint8_t { missing, ready, listenFailed };
    Kind kind = Kind::ready;
    Panes::Pane pane = Panes::Pane::screen;  // missing only
    friend bool operator==(const Readiness&, const Readiness&) = default;
  };
  Readiness readiness() const;
  // Flips paused as one change and tells the service.
  void togglePaused();
  // Tells the service to forget the device, then drops it from devices at once.
  void forget(const std::string& deviceID);

 private:
  // Tests reach states the public operations cannot (outside chosen while it cannot be offered).
  friend class HostModelFixture;
  HostModel(Options options, Deps deps);
  void assertMain() const;
  void notify(Property property);
  template <class T>
  bool assign(T& field, T value, Property property);

  // Setters with the side effects the state calls for.
  void setAccess(Access value);
  void setCode(std::optional<PairingCode> value);
  void setCodeExpired(bool value);
  void setCodeExpires(std::optional<Date> value);
  void setPairingRequest(std::optional<PairingRequest> value);
  void setConnectRequests(std::vector<PairedDevice> value);
  void setVisitors(std::vector<Visitor> value);
  void setDevices(std::vector<PairedDevice> value);
  void setCaptureFailed(bool value);
  void setInputPermission(Permission value);
  void sendMacState();
  void needsAnswer();
  void writeSetting(std::string_view key, bool value);

  Options options_;
  Deps deps_;
  const settings::BuildSettings* build_;
  TestMode mode_;
  bool outsideReady_ = false;
  std::shared_ptr<const HostIdentity> identity_;
  std::unique_ptr<AwayPort> away_;
  bool started_ = false;
  std::unique_ptr<ServicePort> service_;

  Access access_ = Access::home;
  bool askFirst_ = false;
  bool paused_ = false;
  bool keepAwake_ = true;
  bool pluggedIn_ = true;
  Permission screenPermission_ = Permission::testMode;
  Permission inputPermission_ = Permission::testMode;
  bool captureFailed_ = false;

  std::unique_ptr<MainLoop::Timer> permissionTimer_;
  int permissionWatchers_ = 0;
  std::unique_ptr<MainLoop::Timer> stateTimer_;
  std::unique_ptr<MainLoop::Timer> awakeTimer_;
  MacState lockState_;
  std::optional<std::int64_t> copiedChange_;

  std::optional<PairingCode> code_;
  std::optional<Date> codeExpires_;
  bool codeExpired_ = false;
  std::optional<PairingRequest> pairingRequest_;
  std::vector<PairedDevice> connectRequests_;
  std::vector<Visitor> visitors_;
  std::vector<PairedDevice> devices_;
  std::optional<Failure> problem_;
  bool listening_ = false;
  std::optional<Failure> storeProblem_;
  std::optional<PairedDevice> justPaired_;
  bool updateNeeded_ = false;
  bool confirming_ = false;

  std::function<void()> onNeedsAnswer_;
  std::map<std::uint64_t, std::shared_ptr<Observer>> observers_;
  std::uint64_t nextObserver_ = 0;
};

template <class T>
bool HostModel::assign(T& field, T value, Property property) {
  if (field == value) return false;
  field = std::move(value);
  notify(property);
  return true;
}

std::string_view name(HostModel::Property property);

}  // namespace qx
