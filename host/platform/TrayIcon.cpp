/*
 * Connects a system tray icon and its menu to the caller's three actions, each of which may be
 * empty.
 */
#include "host/platform/TrayIcon.hpp"

#include "host/core/Strings.hpp"

namespace qx {

bool TrayIcon::available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

TrayIcon::TrayIcon(const QString& appName, Actions actions) : actions_(std::move(actions)) {
  auto* title = menu_.addAction(appName);
  title->setEnabled(false);
  QObject::connect(menu_.addAction(QString::fromStdString(Strings::text(Strings::connectionCheck))),
                   &QAction::triggered, [this] {
                     if (actions_.check) actions_.check();
                   });
  QObject::connect(menu_.addAction(QString::fromStdString(Strings::text(Strings::quit))), &QAction::triggered,
                   [this] {
                     if (actions_.quit) actions_.quit();
                   });
  // The icon does not own the menu; menu_ is declared before icon_ and so outlives it.
  icon_.setContextMenu(&menu_);
  QObject::connect(&icon_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
    // Other reasons, such as the right click that opens the context menu, must not toggle the
    // panel.
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
    if (actions_.activate) actions_.activate(icon_.geometry());
  });
}

void TrayIcon::show(const QIcon& icon, const QString& text) {
  // The picture is set before showing, since Qt warns about a tray icon made visible without one.
  update(icon, text);
  icon_.show();
}

void TrayIcon::update(const QIcon& icon, const QString& text) {
  icon_.setIcon(icon);
  icon_.setToolTip(text);
}

}  // namespace qx
