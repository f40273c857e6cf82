#pragma once
// The app: makes the one model and the views, routes the questions to a window, keeps the tray
// item, and sends every controller a goodbye when the app quits.
#include <functional>
#include <memory>

#include "host/app/AppOptions.hpp"
#include "host/app/Views.hpp"
#include "host/core/HostModel.hpp"

namespace qx {

class TrayIcon;

class HostApp {
 public:
  using ViewsFactory = std::function<std::unique_ptr<Views>(ViewContext)>;
  struct Config {
    AppOptions options;
    Environment environment;
    HostModel::Deps deps;       // the model's ports (deps.build: the build settings)
    double doubleClickInterval = 0.5;
    bool tray = false;          // a tray exists at start
    ViewsFactory makeViews;     // default: this build's views
    std::function<void()> quit; // the application's quit
    std::function<void(double seconds)> sleep;  // default: the main thread sleeps
  };

  explicit HostApp(Config config);
  ~HostApp();
  HostApp(const HostApp&) = delete;
  HostApp& operator=(const HostApp&) = delete;

  HostModel& model() { return *model_; }
  const std::shared_ptr<HostModel>& sharedModel() const { return model_; }
  Views& views() { return *views_; }
  TrayIcon* tray() { return tray_.get(); }

  // Someone is connected with the link up.
  static bool live(const HostModel& model);
  // A second launch asked for the panel.
  void showPanel();
  // The quit sequence, once: outside reach stopped, every session ended with a goodbye, the
  // service's queue waited for, then a short pause so that the goodbyes leave.
  void shutdown();

 private:
  void updateTray();

  Config config_;
  std::shared_ptr<HostModel> model_;
  std::unique_ptr<Views> views_;
  std::unique_ptr<TrayIcon> tray_;
  HostModel::Subscription trayWatch_;
  bool shutDown_ = false;
};

}  // namespace qx
