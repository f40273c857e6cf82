// This build's views: the themed windows, following the desktop's appearance.
#include <QDBusConnection>

#include "host/platform/QrImage.hpp"
#include "host/ui/theme/Accessibility.hpp"
#include "host/ui/theme/AppearanceWatcher.hpp"
#include "host/ui/windows/HostViews.hpp"

namespace qx {

std::unique_ptr<Views> makeViews(ViewContext context) {
  installAccessibility();
  // Lives as long as the application: the appearance is followed for the process's life.
  static AppearanceWatcher* watcher = [] {
    auto* w = new AppearanceWatcher(QDBusConnection::sessionBus());
    w->start();
    return w;
  }();
  (void)watcher;
  return makeHostViews(std::move(context), [](const std::string& link) {
    auto image = qrImage(link);
    return image ? *image : QImage();
  });
}

}  // namespace qx
