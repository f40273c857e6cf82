#pragma once
// The seam between the entry and the windows: the entry decides when a window is asked for,
// the views decide how it looks. Made once, after the model, on the main thread.
#include <functional>
#include <memory>

#include <QIcon>
#include <QRect>
#include <QString>

#include "host/core/HostModel.hpp"
#include "host/core/Ports.hpp"
#include "platform/settings/BuildSettings.hpp"

namespace qx {

struct ViewContext {
  std::shared_ptr<HostModel> model;
  std::shared_ptr<Defaults> defaults;
  std::shared_ptr<UrlOpener> urlOpener;
  std::shared_ptr<WallClock> clock;
  const settings::BuildSettings* build = nullptr;  // never null; outlives the views
  bool hasTray = false;                            // false: the panel is a normal window
  std::function<void()> quit;                      // the entry's quit action
};

class Views {
 public:
  virtual ~Views() = default;
  // A tray click: opens the panel at anchor (the icon's geometry; empty: at the pointer), or
  // closes it when it is open.
  virtual void panelToggle(const QRect& anchor) = 0;
  // Opens the panel and never closes it (no tray; a second launch). Reads the permissions.
  virtual void panelShow() = 0;
  // Asks the model's pending question in the approval window.
  virtual void approvalShow() = 0;
  // The first-run window, only when no device is let in and it was never shown.
  virtual void firstRunShowIfNeeded() = 0;
  virtual bool firstRunIsVisible() const = 0;
  virtual void firstRunToFront() = 0;
  virtual void checkShow() = 0;
  // The tray's picture and tooltip; live: someone is connected with the link up.
  virtual QIcon trayIcon(bool live) const = 0;
  virtual QString trayText(bool live) const = 0;
};

// The views of this build.
std::unique_ptr<Views> makeViews(ViewContext context);

}  // namespace qx
