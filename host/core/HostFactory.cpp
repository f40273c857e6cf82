#include "host/core/HostFactory.hpp"

#include <cstdlib>

#include "host/core/KitService.hpp"
#include "kit/media/CaptureSource.hpp"
#include "kit/media/SyntheticScreen.hpp"
#include "kit/media/X11Poster.hpp"
#include "kit/protocol/LogSink.hpp"
#include "kit/security/PairedDeviceStore.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/settings/MachineName.hpp"

namespace qx {

namespace {
// Real input was asked for but the display cannot take it: every call is dropped, and the
// permission reading then says input is not possible.
class DroppingSink final : public InputSink {
 public:
  void move(double, double) override {}
  void scroll(double, double, ScrollPhase) override {}
  void apply(const InputEvent&) override {}
  void releaseAll() override {}
  void setClipboard(const std::string&) override {}
  std::optional<std::string> clipboardText() override { return std::nullopt; }
  void setDisplay(std::uint32_t) override {}
};
}  // namespace

ServiceFactory makeHostFactory(HostFactoryConfig config) {
  return [config = std::move(config)](const ServiceRequest& request) -> ServiceParts {
    auto writeLine = config.writeLine;
    // 3. Keep-awake, dry when either half runs in test mode.
    auto awake = std::make_unique<KeepAwake>(request.mode.keepAwakeDryRun(), writeLine);
    // 4. The keyring only without a folder of one's own.
    const bool keychain = !request.folder && request.useKeychain;
    const std::filesystem::path folder = request.folder.value_or(config.defaultFolder);
    // 5. The store of devices let in.
    auto store = std::make_shared<PairedDeviceStore>(keychain ? PairedDeviceStore::forAccount("devices")
                                                              : PairedDeviceStore::forFile(folder / "devices.json"));
    // 6. The input sink.
    std::shared_ptr<InputSink> sink;
    if (request.mode.dryRunInput) {
      auto clock = SteadyClock::shared();
      sink = std::make_shared<LogSink>(false, [clock] { return clock->now(); }, writeLine);
    } else {
      std::string display = config.display;
      if (display.empty()) {
        const char* d = std::getenv("DISPLAY");
        display = d != nullptr ? d : "";
      }
      X11SinkOptions options;
      options.doubleClickInterval = request.doubleClickInterval > 0 ? request.doubleClickInterval : 0.5;
      if (auto x11 = openX11Sink(display, options)) {
        sink = x11->sink;
      } else {
        if (config.say) config.say("cannot reach the X display for input; input from devices is dropped");
        sink = std::make_shared<DroppingSink>();
      }
    }
    // 7. The name.
    std::string name = request.name.value_or(settings::machineName().value_or("Mac"));
    if (name.empty()) name = "Mac";
    // 8. The service, not started.
    HostService::Config c;
    c.macID = store->macID();
    c.name = name;
    c.store = store;
    c.sink = sink;
    c.port = request.port;
    c.advertise = request.advertise;
    c.loopbackOnly = request.loopbackOnly;
    c.writeLine = writeLine;
    auto service = HostService::create(std::move(c));
    // 9. The identity; none when it can be neither read nor made (no message).
    std::shared_ptr<const HostIdentity> identity;
    auto loaded = keychain ? HostIdentity::forAccount("host-signing-key") : HostIdentity::forFile(folder / "host.key");
    if (loaded) identity = std::make_shared<const HostIdentity>(std::move(*loaded));
    service->setHostID(identity ? std::optional<Bytes>(Bytes(identity->hostID().begin(), identity->hostID().end()))
                                : std::nullopt);
    // 10. The screen source.
    std::shared_ptr<CaptureSource> capture;
    if (request.mode.dryRunCapture) {
      service->setSource(std::make_shared<SyntheticScreen>(1728, 1117, 60));
    } else {
      capture = std::make_shared<CaptureSource>();
      service->setSource(capture);
    }
    return ServiceParts{std::make_unique<KitService>(std::move(service), std::move(awake), std::move(capture)),
                        std::move(identity)};
  };
}

}  // namespace qx
