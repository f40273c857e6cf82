#include "host/app/HostApp.hpp"

#include <chrono>
#include <thread>

#include "host/core/Strings.hpp"
#include "host/platform/TrayIcon.hpp"

namespace qx {

HostApp::HostApp(Config config) : config_(std::move(config)) {
  if (!config_.makeViews) config_.makeViews = makeViews;
  if (!config_.sleep) {
    config_.sleep = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
  }
  const settings::BuildSettings& build =
      config_.deps.build != nullptr ? *config_.deps.build : settings::BuildSettings::compiled();
  config_.deps.build = &build;
  auto loop = config_.deps.loop;
  auto defaults = config_.deps.defaults;
  auto opener = config_.deps.urlOpener;
  auto clock = config_.deps.clock;

  // The model, with this process's environment and the build's outside offer.
  HostModel::Options options;
  options.environment = config_.environment;
  options.port = config_.options.port;
  options.advertise = config_.options.advertise;
  options.folder = config_.options.data;
  options.name = config_.options.name;
  options.loopbackOnly = config_.options.loopbackOnly;
  options.outsideReady = build.outsideEnabled();
  options.doubleClickInterval = config_.doubleClickInterval;
  model_ = HostModel::create(std::move(options), std::move(config_.deps));

  // The window owners, made once.
  views_ = config_.makeViews(ViewContext{.model = model_,
                                         .defaults = defaults,
                                         .urlOpener = opener,
                                         .clock = clock,
                                         .build = &build,
                                         .hasTray = config_.tray,
                                         .quit = config_.quit});

  // Questions: the first-run window answers a pairing while it is on screen; otherwise the
  // approval window asks.
  std::weak_ptr<HostModel> weak = model_;
  Views* views = views_.get();
  model_->setOnNeedsAnswer([weak, views] {
    auto model = weak.lock();
    if (!model) return;
    if (model->pairingRequest() && views->firstRunIsVisible()) {
      views->firstRunToFront();
      return;
    }
    views->approvalShow();
  });

  model_->start();
  model_->checkForUpdate();
  loop->post([weak, views] {
    if (weak.lock()) views->firstRunShowIfNeeded();
  });

  if (config_.tray) {
    tray_ = std::make_unique<TrayIcon>(
        QString::fromStdString(build.hostAppName()),
        TrayIcon::Actions{.activate = [views](const QRect& anchor) { views->panelToggle(anchor); },
                          .check = [views] { views->checkShow(); },
                          .quit = config_.quit});
    tray_->show(views_->trayIcon(false), views_->trayText(false));
    updateTray();
    trayWatch_ = model_->observe([this](HostModel::Property p) {
      if (p == HostModel::Property::visitors) updateTray();
    });
  } else {
    views_->panelShow();
  }
}

HostApp::~HostApp() {
  trayWatch_.reset();
  tray_.reset();
  views_.reset();
}

bool HostApp::live(const HostModel& model) {
  for (const auto& visitor : model.visitors()) {
    if (!visitor.linkLost) return true;
  }
  return false;
}

void HostApp::updateTray() {
  if (!tray_) return;
  const bool on = live(*model_);
  tray_->update(views_->trayIcon(on), views_->trayText(on));
}

void HostApp::showPanel() { views_->panelShow(); }

void HostApp::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  model_->stopOutside();
  model_->service().stop(ByeReason::endedByHost);
  (void)model_->service().port();  // returns once the stop has run on the service's queue
  config_.sleep(0.15);
}

}  // namespace qx
