#pragma once
// A host model on the fakes, with its settings in a temporary settings file: the service's
// events are scripted, time moves only through advance. Usable with or without GoogleTest.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core/HostModel.hpp"
#include "host/core/StoreDefaults.hpp"
#include "host/core/fakes/FakeMainLoop.hpp"
#include "host/core/fakes/FakePasteboard.hpp"
#include "host/core/fakes/FakePorts.hpp"
#include "host/core/fakes/FakeService.hpp"
#include "host/core/fakes/FakeUrlOpener.hpp"
#include "platform/settings/BuildSettings.hpp"

namespace qx {

class HostModelFixture {
 public:
  struct Setup {
    Environment environment;  // empty: both halves in test mode
    std::uint16_t port = 0;
    bool advertise = false;
    std::optional<std::filesystem::path> folder;
    std::optional<std::string> name;
    bool loopbackOnly = false;
    bool outsideReady = false;
    settings::BuildSettings::Dictionary build;
    std::string version = "1.0";
    // Bytes of settings.json before the model is made; absent: no file.
    std::optional<std::string> settingsFile;
    bool identity = true;
    bool start = true;  // start() right after creation
    // Settings in memory (FakeDefaults) instead of a temporary settings file.
    bool memoryDefaults = false;
    // Another versions check than the fake (given the loop).
    std::function<std::shared_ptr<VersionCheck>(std::shared_ptr<MainLoop>)> versionCheck;
  };

  HostModelFixture();
  explicit HostModelFixture(Setup setup);
  ~HostModelFixture();
  HostModelFixture(const HostModelFixture&) = delete;
  HostModelFixture& operator=(const HostModelFixture&) = delete;

  HostModel& model() { return *model_; }
  const std::shared_ptr<HostModel>& shared() const { return model_; }
  FakeService& service() { return *maker.service; }
  void destroyModel() { model_.reset(); }

  // Runs what is posted (the event drains included).
  void run() { loop->runPending(); }
  // Moves the loop's and the wall clock's time together.
  void advance(double seconds);
  // Pushes one event through the pump and runs it.
  void send(HostService::Event event);

  // The model's ports as fresh fakes around a loop, service factory and readers of the caller's,
  // for harnesses that run the model on another loop; replace any field the harness holds.
  static HostModel::Deps fakeDeps(std::shared_ptr<MainLoop> loop, ServiceFactory makeService,
                                  const settings::BuildSettings* build, PermissionReader permissions, LockReader lock);

  // A device record; the same id always gives the same key and dates.
  static PairedDevice device(const std::string& id, const std::string& name = "Phone");
  void connect(const PairedDevice& device) { send(HostService::Connected{device}); }
  void disconnect(const PairedDevice& device) { send(HostService::Disconnected{device}); }
  // Sets access as the model's own setter does, past chooseAccess's checks: outside can be
  // selected while outside reach cannot be offered, which no operation reaches.
  void forceAccess(HostModel::Access access);

  // Every notification since creation, in order.
  std::vector<HostModel::Property> notifications;
  std::size_t notified(HostModel::Property property) const;

  std::filesystem::path settingsFile() const { return folder_ / "settings.json"; }
  std::filesystem::path folder() const { return folder_; }
  std::vector<std::string> diagnostics;

  std::shared_ptr<FakeMainLoop> loop = std::make_shared<FakeMainLoop>();
  std::shared_ptr<FakeWallClock> clock = std::make_shared<FakeWallClock>();
  std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
  std::shared_ptr<FakeOwnerCheck> owner = std::make_shared<FakeOwnerCheck>();
  std::shared_ptr<FakeVersionCheck> versions = std::make_shared<FakeVersionCheck>();
  std::shared_ptr<FakeUrlOpener> opener = std::make_shared<FakeUrlOpener>();
  std::shared_ptr<StoreDefaults> defaults;  // absent with memoryDefaults
  std::shared_ptr<FakeDefaults> memory;     // present with memoryDefaults
  FakePermissionReader permissions;
  FakeLockReader lock;
  FakeAway away;
  FakeServiceMaker maker;
  std::unique_ptr<settings::BuildSettings> build;

 private:
  std::filesystem::path folder_;
  std::shared_ptr<HostModel> model_;
  HostModel::Subscription subscription_;
};

// text with every pairing code and link secret replaced, for failure messages.
std::string withoutSecrets(std::string text);

}  // namespace qx
