/*
 * Builds a HostModel on fakes, drives it and records what it reports. The constructor prepares the
 * settings first, since the model takes them as a port, then creates the model, subscribes to it
 * and, if asked, starts it. Tests then act through send, forceAccess and advance, each of which
 * ends with run so that posted work is done before it returns. Notifications and diagnostics
 * collect in the fixture's vectors through callbacks that capture this.
 */
#include "host/core/fakes/HostModelFixture.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <system_error>

namespace qx {

HostModelFixture::HostModelFixture() : HostModelFixture(Setup{}) {}

HostModelFixture::HostModelFixture(Setup setup) {
  std::shared_ptr<Defaults> chosen;
  if (setup.memoryDefaults) {
    memory = std::make_shared<FakeDefaults>();
    chosen = memory;
  } else {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string and
    // folder_ takes its value only afterwards. settingsFile() builds on folder_, so it is usable
    // from there on.
    std::string pattern = (std::filesystem::temp_directory_path() / "qx-host-model-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    if (setup.settingsFile) {
      std::ofstream out(settingsFile(), std::ios::binary);
      out << *setup.settingsFile;
    }
    auto store = settings::SettingsStore::openFile(settingsFile());
    // A store that does not open is passed on as nullopt, so construction continues and the test
    // can look at diagnostics.
    defaults = std::make_shared<StoreDefaults>(
        store ? std::optional<settings::SettingsStore>(std::move(*store)) : std::nullopt,
        [this](const std::string& line) { diagnostics.push_back(line); });
    chosen = defaults;
  }
  build = std::make_unique<settings::BuildSettings>(setup.build, setup.version, "");
  maker.withIdentity = setup.identity;

  HostModel::Options options{.environment = setup.environment,
                             .port = setup.port,
                             .advertise = setup.advertise,
                             .folder = setup.folder,
                             .name = setup.name,
                             .loopbackOnly = setup.loopbackOnly,
                             .outsideReady = setup.outsideReady,
                             .doubleClickInterval = 0.5};
  // The model gets build as a raw pointer, so the fixture must keep it alive until the model is
  // gone. The other fakes are shared, which lets a test change them while the model runs.
  HostModel::Deps deps{.loop = loop,
                       .clock = clock,
                       .defaults = chosen,
                       .pasteboard = pasteboard,
                       .permissions = permissions.reader(),
                       .lock = lock.reader(),
                       .owner = owner,
                       .versions = setup.versionCheck ? setup.versionCheck(loop) : versions,
                       .urlOpener = opener,
                       .makeAway = away.factory(),
                       .makeService = maker.factory(),
                       .build = build.get()};
  model_ = HostModel::create(std::move(options), std::move(deps));
  // Subscribing before start() means the notifications sent during the start are recorded too.
  subscription_ = model_->observe([this](HostModel::Property p) { notifications.push_back(p); });
  if (setup.start) {
    model_->start();
    run();
  }
}

HostModelFixture::~HostModelFixture() {
  // The subscription goes before the model, so teardown adds no notifications. The folder goes
  // last, when the model no longer uses its settings. The error_code overload reports failure
  // without throwing, which a destructor must not do.
  subscription_.reset();
  model_.reset();
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

void HostModelFixture::advance(double seconds) {
  // In steps, so that the wall clock is right when a timer fires.
  double left = seconds;
  // advance(0.12) takes steps of 0.05, 0.05 and about 0.02. The small threshold keeps a rounding
  // remainder from causing one more step. Zero or negative seconds skip the loop but still run
  // what is pending.
  while (left > 1e-12) {
    const double step = std::min(left, 0.05);
    // The wall clock moves before the loop, so a timer that fires in this step reads the new time.
    clock->advance(step);
    loop->advance(step);
    left -= step;
  }
  run();
}

void HostModelFixture::forceAccess(HostModel::Access access) {
  model_->setAccess(access);
  run();
}

void HostModelFixture::send(HostService::Event event) {
  // Needs a service made by the model: maker.service is null until then, and service()
  // dereferences it.
  service().push(std::move(event));
  run();
}

// Every call makes new fakes, so two models never share state through them. build is only borrowed
// and must outlive the model; makeAway stays empty.
HostModel::Deps HostModelFixture::fakeDeps(std::shared_ptr<MainLoop> loop, ServiceFactory makeService,
                                           const settings::BuildSettings* build, PermissionReader permissions,
                                           LockReader lock) {
  return HostModel::Deps{.loop = std::move(loop),
                         .clock = std::make_shared<FakeWallClock>(),
                         .defaults = std::make_shared<FakeDefaults>(),
                         .pasteboard = std::make_shared<FakePasteboard>(),
                         .permissions = std::move(permissions),
                         .lock = std::move(lock),
                         .owner = std::make_shared<FakeOwnerCheck>(),
                         .versions = std::make_shared<FakeVersionCheck>(),
                         .urlOpener = std::make_shared<FakeUrlOpener>(),
                         .makeAway = nullptr,
                         .makeService = std::move(makeService),
                         .build = build};
}

PairedDevice HostModelFixture::device(const std::string& id, const std::string& name) {
  // Key and date are constants that do not depend on the id, so two devices differ only in id and
  // name.
  return PairedDevice(id, name, Bytes(32, 7), Date{700'000'000});
}

std::size_t HostModelFixture::notified(HostModel::Property property) const {
  return static_cast<std::size_t>(std::ranges::count(notifications, property));
}

std::string withoutSecrets(std::string text) {
  // The group keeps the separator and s=, so "?s=Ab12&x=1" loses only Ab12 and the rest of the
  // link stays readable.
  static const std::regex link(R"(([?&]s=)[0-9A-Za-z]+)");
  static const std::regex code(R"([0-9A-Z]{4}-[0-9A-Z]{4}-[0-9A-Z]{4}-[0-9A-Z]{4})");
  text = std::regex_replace(text, link, "$1<secret>");
  return std::regex_replace(text, code, "<code>");
}

}  // namespace qx
