/*
 * Renders the tray pictures into transparent images, leaving the shapes to PointerPainter. Only
 * the idle picture depends on the appearance; the live one ignores it.
 */
#include "host/ui/drawings/MenuBarImage.hpp"

#include <QPainter>
#include <QPixmap>

#include <cmath>

#include "host/ui/drawings/PointerPainter.hpp"
#include "host/ui/theme/Theme.hpp"

namespace qx {

QImage MenuBarImage::image(bool live, Appearance appearance, int side, double ratio) {
  const int px = int(std::lround(side * ratio));
  QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  // Set before the painter opens, so that drawing is in points: side 18 at ratio 2 fills 36
  // pixels.
  img.setDevicePixelRatio(ratio);
  QPainter p(&img);
  // The tray shapes are laid out on an 18-unit square; side 24 enlarges them by 1.333.
  p.scale(side / 18.0, side / 18.0);
  if (live) PointerPainter::paintTrayLive(p);
  else PointerPainter::paintTrayOutline(p, Theme::toQColor(Palette::resolve(ColorName::ink, appearance)));
  return img;
}

QIcon MenuBarImage::icon(bool live, Appearance appearance) {
  QIcon icon;
  for (const auto& [side, ratio] : {std::pair{18, 1.0}, {18, 2.0}, {22, 1.0}, {24, 1.0}})
    icon.addPixmap(QPixmap::fromImage(image(live, appearance, side, ratio)));
  return icon;
}

void MenuBarPointerImage::paint(QPainter& p, const QColor& ink) { PointerPainter::paintTrayOutline(p, ink); }

}  // namespace qx
