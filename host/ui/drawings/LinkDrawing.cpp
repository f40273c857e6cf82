/*
 * Draws the display, its stand and pointer, then the laptop, then the dotted link and the lock
 * badge. LinkDrawingLayout places the parts for the size given, while line widths and corner radii
 * are constants that do not grow with it. The order matters at the end, where the badge covers
 * part of the link. paint() is static, so it also works on an image; the widget itself is fixed at
 * 176 x 200.
 */
#include "host/ui/drawings/LinkDrawing.hpp"

#include <QPainter>

#include "host/core/views/PointerGeometry.hpp"
#include "host/ui/drawings/PointerPainter.hpp"
#include "host/ui/theme/Symbol.hpp"
#include "host/ui/theme/Accessibility.hpp"
#include "host/ui/theme/Theme.hpp"

namespace qx {

LinkDrawing::LinkDrawing(QWidget* parent) : QWidget(parent) {
  markDecorative(this);
  setFixedSize(176, 200);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LinkDrawing::paint(QPainter& p, const QSizeF& size) {
  using L = LinkDrawingLayout;
  const L d = L::forSize(size.width(), size.height());
  const Theme& theme = Theme::instance();
  const QColor line = Theme::toQColor(Palette::white);
  const QColor screen = theme.color(ColorName::cobaltSoft);
  // Sets the join and miter limit for each stroke, as QPen's own defaults are a bevel join and a
  // limit of 2. The square cap shows only on open lines, which here ask for round caps instead.
  auto pen = [](const QColor& c, double w, Qt::PenCapStyle cap = Qt::SquareCap) {
    QPen pen(c, w, Qt::SolidLine, cap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
  };
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(Qt::NoBrush);
  p.setPen(pen(line, L::lineWidth));
  p.drawRoundedRect(PointerPainter::toQt(d.display), L::displayRadius, L::displayRadius);
  p.setPen(pen(screen, L::screenLineWidth));
  p.drawRoundedRect(PointerPainter::toQt(d.displayScreen), L::displayScreenRadius, L::displayScreenRadius);
  p.setPen(pen(line, L::lineWidth, Qt::RoundCap));
  for (const auto& s : d.stand) p.drawLine(PointerPainter::toQt(s.from), PointerPainter::toQt(s.to));
  p.setPen(Qt::NoPen);
  p.setBrush(line);
  p.drawPath(PointerPainter::pointer(PointerPainter::toQt(d.pointer)));
  p.setBrush(Qt::NoBrush);
  p.setPen(pen(line, L::lineWidth));
  p.drawRoundedRect(PointerPainter::toQt(d.laptop), L::laptopRadius, L::laptopRadius);
  p.setPen(pen(screen, L::screenLineWidth));
  p.drawRoundedRect(PointerPainter::toQt(d.laptopScreen), L::laptopScreenRadius, L::laptopScreenRadius);
  p.setPen(pen(line, L::baseWidth, Qt::RoundCap));
  p.drawLine(PointerPainter::toQt(d.base.from), PointerPainter::toQt(d.base.to));
  QPainterPath link(PointerPainter::toQt(d.start));
  link.quadTo(PointerPainter::toQt(d.control), PointerPainter::toQt(d.end));
  // Round caps add half a pen width at each end. With a width of 2.5, a dash of 0.5 becomes a dot
  // 3 long and the gap of 7 shrinks to 4.5.
  QPen dots = pen(line, L::lineWidth, Qt::RoundCap);
  // 0.5 on, 7 off in points is 0.2, 2.8 in pen widths.
  dots.setDashPattern({0.5 / L::lineWidth, 7 / L::lineWidth});
  p.setPen(dots);
  p.drawPath(link);
  p.setPen(Qt::NoPen);
  // An opaque fill over the finished link hides the dots under the badge; the ring and lock must
  // follow it.
  p.setBrush(theme.color(ColorName::cobaltDeep));
  p.drawEllipse(PointerPainter::toQt(d.badge));
  p.setBrush(Qt::NoBrush);
  p.setPen(pen(line, L::badgeLineWidth));
  p.drawEllipse(PointerPainter::toQt(d.badge));
  const QPointF c = PointerPainter::toQt(d.badgeCentre);
  // The 11 x 11 box runs from 6 above the centre to 5 below, so the lock sits half a point high.
  Symbol::paint(p, QStringLiteral("lock.fill"), QRectF(c.x() - 5.5, c.y() - 6, 11, 11), line);
  p.restore();
}

void LinkDrawing::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, size());
}

}  // namespace qx
