#pragma once
// The tray item: a picture and a tooltip that follow whether someone is connected, a click that
// toggles the panel, and a small menu for trays that show only menus.
#include <functional>
#include <memory>

#include <QIcon>
#include <QMenu>
#include <QRect>
#include <QString>
#include <QSystemTrayIcon>

namespace qx {

class TrayIcon {
 public:
  struct Actions {
    std::function<void(const QRect& anchor)> activate;  // the icon's geometry; empty when unknown
    std::function<void()> check;
    std::function<void()> quit;
  };
  // Whether a tray exists now (a StatusNotifierItem watcher or an X tray).
  static bool available();

  TrayIcon(const QString& appName, Actions actions);
  void show(const QIcon& icon, const QString& text);
  void update(const QIcon& icon, const QString& text);
  QSystemTrayIcon& icon() { return icon_; }

 private:
  Actions actions_;
  QMenu menu_;
  QSystemTrayIcon icon_;
};

}  // namespace qx
