/*
 * Paints a white rounded tile, then a cobaltDeep ring, then a filled pointer, all placed by one
 * AppGlyphLayout. The static paint() starts at the painter's origin and needs no widget;
 * paintEvent() only hands it the stored size.
 */
#include "host/ui/drawings/AppGlyph.hpp"

#include <QPainter>

#include <cmath>

#include "host/ui/drawings/PointerPainter.hpp"
#include "host/ui/theme/Accessibility.hpp"
#include "host/ui/theme/Theme.hpp"

namespace qx {

AppGlyph::AppGlyph(double size, QWidget* parent) : QWidget(parent), size_(size) {
  setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
  markDecorative(this);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize AppGlyph::sizeHint() const { return QSize(int(std::ceil(size_)), int(std::ceil(size_))); }

void AppGlyph::paint(QPainter& p, double size) {
  const AppGlyphLayout g = AppGlyphLayout::forSize(size);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::toQColor(Palette::white));
  p.drawRoundedRect(QRectF(0, 0, size, size), g.tileRadius, g.tileRadius);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Theme::instance().color(ColorName::cobaltDeep), g.ringWidth));
  p.drawRoundedRect(PointerPainter::toQt(g.ringStroke), g.ringStrokeRadius, g.ringStrokeRadius);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::toQColor(Palette::brandBlue));
  p.drawPath(PointerPainter::pointer(PointerPainter::toQt(g.pointerFrame)));
  p.restore();
}

void AppGlyph::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, size_);
}

}  // namespace qx
