/*
 * Parses a link strictly and hands it to the desktop's handler; empty or invalid text is dropped
 * silently.
 */
#include "host/platform/DesktopUrlOpener.hpp"

#include <QDesktopServices>
#include <QUrl>

namespace qx {

void DesktopUrlOpener::open(std::string_view url) {
  if (url.empty()) return;
  const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
  if (!parsed.isValid()) return;
  QDesktopServices::openUrl(parsed);
}

}  // namespace qx
