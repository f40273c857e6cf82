/*
 * Tiles an area with four-armed pinwheels and rings, using the cells that RosetteLayout lists for
 * the size. One arm path is built per call and mapped into place for each quarter turn. The widget
 * sets no size of its own and looks up its colour at each paint.
 */
#include "host/ui/drawings/RosettePattern.hpp"

#include <QPainter>

#include <cmath>

#include "host/ui/drawings/PointerPainter.hpp"
#include "host/ui/theme/Accessibility.hpp"
#include "host/ui/theme/Theme.hpp"

namespace qx {

RosettePattern::RosettePattern(double cell, ColorName color, double opacity, QWidget* parent)
    : QWidget(parent), cell_(cell), color_(color), opacity_(opacity) {
  markDecorative(this);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RosettePattern::paint(QPainter& p, const QSizeF& size, double c, const QColor& color) {
  const QPainterPath arm = PointerPainter::pointer(PointerPainter::toQt(RosetteLayout::pointerRect(c)));
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  for (const auto& cell : RosetteLayout::cells(size.width(), size.height(), c)) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (int quarter = 0; quarter < 4; ++quarter) {
      // Qt applies these calls to the path in reverse: the arm is first shifted off the origin,
      // then turned by 0, 90, 180 or 270 degrees, then moved to the cell's centre.
      QTransform t;
      t.translate(cell.centre.x, cell.centre.y);
      t.rotateRadians(quarter * M_PI / 2);
      t.translate(RosetteLayout::tipOffsetPerCell * c, RosetteLayout::tipOffsetPerCell * c);
      p.drawPath(t.map(arm));
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(color, RosetteLayout::lineWidth));
    // The radius scales with the cell, 7.54 for a cell of 58, while the ring's line width stays
    // constant.
    const double r = RosetteLayout::ringRadiusPerCell * c;
    p.drawEllipse(QPointF(cell.ringCentre.x, cell.ringCentre.y), r, r);
  }
  p.restore();
}

void RosettePattern::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, size(), cell_, Theme::instance().color(color_, opacity_));
}

}  // namespace qx
