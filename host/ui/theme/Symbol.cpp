/*
 * Turns a symbol name into a fillable outline and paints it, on a given painter or as a small
 * widget. Helpers build strokes, rings and polygons in a unit square with y pointing down; the
 * recipes join them with +, which is a union for QPainterPath, and cut marks out with
 * subtracted(). path() runs a recipe on the first request and keeps the result for the life of the
 * process. paint() maps the unit square onto a box, and paintEvent() calls it with the widget's
 * centred box and the colour resolved at that moment.
 */
#include "host/ui/theme/Symbol.hpp"

#include <QHash>
#include <QPainter>
#include <QPainterPathStroker>

#include <cmath>
#include <functional>

#include "host/core/views/PointerGeometry.hpp"
#include "host/ui/theme/Theme.hpp"

namespace qx {

namespace {

// Converts a centre line into the area a pen of this width would cover, because symbols are filled
// and not drawn with a pen. simplified() merges the overlapping pieces of the stroke, so later
// unions and cuts work on a plain outline.
QPainterPath stroked(const QPainterPath& path, double width, Qt::PenCapStyle cap = Qt::RoundCap,
                     Qt::PenJoinStyle join = Qt::RoundJoin) {
  QPainterPathStroker s;
  s.setWidth(width);
  s.setCapStyle(cap);
  s.setJoinStyle(join);
  return s.createStroke(path).simplified();
}

QPainterPath circle(double cx, double cy, double r) {
  QPainterPath p;
  p.addEllipse(QPointF(cx, cy), r, r);
  return p;
}

// The width w is centred on the radius: r 0.42 with w 0.08 covers radii 0.38 to 0.46.
QPainterPath ring(double cx, double cy, double r, double w) { return stroked(circle(cx, cy, r), w); }

QPainterPath line(QPointF a, QPointF b) {
  QPainterPath p(a);
  p.lineTo(b);
  return p;
}

QPainterPath polyline(std::initializer_list<QPointF> pts) {
  QPainterPath p;
  bool first = true;
  for (auto pt : pts) {
    if (first) p.moveTo(pt), first = false;
    else p.lineTo(pt);
  }
  return p;
}

QPainterPath roundRect(QRectF r, double radius) {
  QPainterPath p;
  p.addRoundedRect(r, radius, radius);
  return p;
}

QPainterPath polygon(std::initializer_list<QPointF> pts) {
  QPainterPath p = polyline(pts);
  p.closeSubpath();
  return p;
}

QPainterPath checkMark() { return stroked(polyline({{0.3, 0.52}, {0.44, 0.66}, {0.7, 0.36}}), 0.1); }
// The stem's round caps reach w / 2 past top and bottom, so the dot needs room below. With (0.24,
// 0.56, 0.74, 0.1) the stem covers 0.19 to 0.61 and the dot, of radius 0.06, covers 0.68 to 0.80.
QPainterPath exclamation(double top, double bottom, double dot, double w) {
  return stroked(line({0.5, top}, {0.5, bottom}), w) + circle(0.5, dot, w * 0.6);
}
QPainterPath infoMark() { return stroked(line({0.5, 0.46}, {0.5, 0.72}), 0.1) + circle(0.5, 0.31, 0.065); }
QPainterPath crossMark(double a, double b) {
  return stroked(line({a, a}, {b, b}), 0.1) + stroked(line({a, b}, {b, a}), 0.1);
}
QPainterPath disc() { return circle(0.5, 0.5, 0.46); }
QPainterPath octagon() {
  QPainterPath p;
  for (int i = 0; i < 8; ++i) {
    // Starting at 22.5 degrees puts flat edges, not corners, at the top, bottom and sides.
    const double a = M_PI / 8 + i * M_PI / 4;
    const QPointF pt(0.5 + 0.47 * std::cos(a), 0.5 + 0.47 * std::sin(a));
    if (i == 0) p.moveTo(pt);
    else p.lineTo(pt);
  }
  p.closeSubpath();
  return p;
}
QPainterPath triangle() { return polygon({{0.5, 0.06}, {0.97, 0.9}, {0.03, 0.9}}); }
QPainterPath shield() {
  QPainterPath p(QPointF(0.5, 0.04));
  p.lineTo(0.88, 0.18);
  // Right side down to the tip. The next curve mirrors its control points about x = 0.5 (0.88
  // becomes 0.12) and climbs back to the left shoulder.
  p.cubicTo(0.88, 0.6, 0.72, 0.82, 0.5, 0.96);
  p.cubicTo(0.28, 0.82, 0.12, 0.6, 0.12, 0.18);
  p.closeSubpath();
  return p;
}
QPainterPath padlock() {
  // The shackle is the upper half of a ring, cut at y 0.3, standing on two legs. The legs sit at
  // 0.5 ± 0.18, the ring's radius, and use flat caps to meet the cut halves squarely; they end at
  // 0.46, inside the body that starts at 0.44, so no gap shows.
  return roundRect(QRectF(0.2, 0.44, 0.6, 0.5), 0.08) +
         stroked(polyline({{0.32, 0.46}, {0.32, 0.3}}), 0.1, Qt::FlatCap) +
         stroked(polyline({{0.68, 0.46}, {0.68, 0.3}}), 0.1, Qt::FlatCap) +
         ring(0.5, 0.3, 0.18, 0.1).subtracted([] {
           QPainterPath lower;
           lower.addRect(QRectF(0, 0.3, 1, 1));
           return lower;
         }());
}
QPainterPath gear() {
  QPainterPath teeth;
  for (int i = 0; i < 8; ++i) {
    const double a = i * M_PI / 4;
    // QTransform applies the later call first: the tooth, drawn above the origin, is rotated about
    // it and then moved to the centre. Each tooth spans radii 0.27 to 0.47 and so overlaps the
    // 0.33 disc it is joined to.
    QTransform t;
    t.translate(0.5, 0.5);
    t.rotateRadians(a);
    teeth += t.map(roundRect(QRectF(-0.08, -0.47, 0.16, 0.2), 0.03));
  }
  return (teeth + circle(0.5, 0.5, 0.33)).subtracted(circle(0.5, 0.5, 0.13));
}
QPainterPath pointer(QRectF r) {
  // The corners come scaled to r; they are joined in order, so their order defines the shape.
  const auto c = PointerShape::corners(RectF{r.x(), r.y(), r.width(), r.height()});
  QPainterPath p(QPointF(c[0].x, c[0].y));
  for (std::size_t i = 1; i < c.size(); ++i) p.lineTo(c[i].x, c[i].y);
  p.closeSubpath();
  return p;
}

using Recipe = std::function<QPainterPath()>;

// Holds functions, not finished paths, so building the table computes no outline. A name added
// here also appears in names().
const QHash<QString, Recipe>& recipes() {
  static const QHash<QString, Recipe> table{
      {"lock.fill", [] { return padlock(); }},
      {"rectangle.on.rectangle",
       [] {
         // The rear rectangle is drawn as just its visible part. Its round ends stop 0.02 short of
         // the front outline: at the top the front reaches up to 0.26 and the rear end down to
         // 0.24.
         return stroked(roundRect(QRectF(0.08, 0.3, 0.62, 0.52), 0.08), 0.08) +
                stroked(polyline({{0.26, 0.2}, {0.26, 0.18}, {0.92, 0.18}, {0.92, 0.64}, {0.8, 0.64}}), 0.08);
       }},
      {"cursorarrow.click.2",
       [] {
         return pointer(QRectF(0.36, 0.34, 0.5, 0.62)) + stroked(line({0.2, 0.08}, {0.28, 0.2}), 0.07) +
                stroked(line({0.04, 0.34}, {0.2, 0.36}), 0.07) + stroked(line({0.46, 0.06}, {0.42, 0.2}), 0.07);
       }},
      {"network",
       [] {
         QPainterPath p = ring(0.5, 0.5, 0.42, 0.07);
         QPainterPath meridian;
         meridian.addEllipse(QRectF(0.3, 0.08, 0.4, 0.84));
         return p + stroked(meridian, 0.07) + stroked(line({0.08, 0.5}, {0.92, 0.5}), 0.07) +
                stroked(line({0.5, 0.08}, {0.5, 0.92}), 0.07);
       }},
      {"gearshape", [] { return gear(); }},
      {"checkmark.circle.fill", [] { return disc().subtracted(checkMark()); }},
      {"exclamationmark.circle.fill", [] { return disc().subtracted(exclamation(0.24, 0.56, 0.74, 0.1)); }},
      {"flask",
       [] {
         return stroked(polygon({{0.38, 0.06}, {0.62, 0.06}, {0.62, 0.38}, {0.9, 0.9}, {0.1, 0.9}, {0.38, 0.38}}), 0.08) +
                polygon({{0.26, 0.62}, {0.74, 0.62}, {0.9, 0.9}, {0.1, 0.9}});
       }},
      {"info.circle", [] { return ring(0.5, 0.5, 0.42, 0.08) + infoMark(); }},
      {"info.circle.fill", [] { return disc().subtracted(infoMark()); }},
      {"xmark.octagon.fill", [] { return octagon().subtracted(crossMark(0.34, 0.66)); }},
      {"clock",
       [] { return ring(0.5, 0.5, 0.42, 0.08) + stroked(polyline({{0.5, 0.24}, {0.5, 0.5}, {0.68, 0.62}}), 0.08); }},
      {"arrow.clockwise",
       [] {
         // Qt angles run counter-clockwise from three o'clock: the arc goes from 80 through 300
         // degrees to 380, which is 20, leaving a gap between 20 and 80. The arrowhead sits on the
         // start at 80 degrees and points right, into the gap.
         QPainterPath arc;
         arc.arcMoveTo(QRectF(0.12, 0.12, 0.76, 0.76), 80);
         arc.arcTo(QRectF(0.12, 0.12, 0.76, 0.76), 80, 300);
         return stroked(arc, 0.09) + polygon({{0.46, 0.0}, {0.66, 0.13}, {0.46, 0.26}});
       }},
      {"plus", [] { return stroked(line({0.5, 0.12}, {0.5, 0.88}), 0.12) + stroked(line({0.12, 0.5}, {0.88, 0.5}), 0.12); }},
      {"stethoscope",
       [] {
         QPainterPath tube(QPointF(0.22, 0.08));
         tube.lineTo(0.22, 0.36);
         tube.cubicTo(0.22, 0.6, 0.58, 0.6, 0.58, 0.36);
         tube.lineTo(0.58, 0.08);
         // The stem starts at the lowest part of the tube's curve (about y 0.54) and ends at 0.66,
         // within the stroke of the ring around (0.8, 0.58).
         QPainterPath stem(QPointF(0.4, 0.56));
         stem.cubicTo(0.4, 0.98, 0.8, 0.98, 0.8, 0.66);
         return stroked(tube, 0.08) + stroked(stem, 0.08) + ring(0.8, 0.58, 0.09, 0.08);
       }},
      {"pause.circle.fill",
       [] {
         return disc().subtracted(roundRect(QRectF(0.33, 0.28, 0.11, 0.44), 0.03) + roundRect(QRectF(0.56, 0.28, 0.11, 0.44), 0.03));
       }},
      {"exclamationmark.triangle.fill", [] { return triangle().subtracted(exclamation(0.36, 0.64, 0.78, 0.1)); }},
      {"play.fill", [] { return polygon({{0.2, 0.08}, {0.9, 0.5}, {0.2, 0.92}}); }},
      {"pause.fill",
       [] { return roundRect(QRectF(0.2, 0.1, 0.2, 0.8), 0.05) + roundRect(QRectF(0.6, 0.1, 0.2, 0.8), 0.05); }},
      {"exclamationmark.shield", [] { return stroked(shield(), 0.08) + exclamation(0.28, 0.58, 0.74, 0.09); }},
      {"iphone",
       [] { return stroked(roundRect(QRectF(0.26, 0.04, 0.48, 0.92), 0.1), 0.08) + stroked(line({0.44, 0.12}, {0.56, 0.12}), 0.05); }},
      {"ipad", [] { return stroked(roundRect(QRectF(0.12, 0.06, 0.76, 0.88), 0.08), 0.08) + circle(0.5, 0.86, 0.03); }},
      {"desktopcomputer",
       [] {
         return stroked(roundRect(QRectF(0.04, 0.1, 0.92, 0.6), 0.06), 0.08) + polygon({{0.42, 0.7}, {0.58, 0.7}, {0.62, 0.86}, {0.38, 0.86}}) +
                stroked(line({0.3, 0.88}, {0.7, 0.88}), 0.07);
       }},
      {"laptopcomputer",
       [] { return stroked(roundRect(QRectF(0.14, 0.18, 0.72, 0.5), 0.05), 0.08) + roundRect(QRectF(0.02, 0.74, 0.96, 0.09), 0.04); }},
      {"xmark.circle.fill", [] { return disc().subtracted(crossMark(0.34, 0.66)); }},
      {"link",
       [] {
         // Both links are laid out flat around the origin, overlapping from -0.06 to 0.06, then
         // turned as one to rise from lower left to upper right.
         QTransform t;
         t.translate(0.5, 0.5);
         t.rotate(-45);
         const QPainterPath a = stroked(roundRect(QRectF(-0.46, -0.15, 0.52, 0.3), 0.15), 0.08);
         const QPainterPath b = stroked(roundRect(QRectF(-0.06, -0.15, 0.52, 0.3), 0.15), 0.08);
         return t.map(a) + t.map(b);
       }},
      {"arrow.down.circle.fill",
       [] {
         return disc().subtracted(stroked(line({0.5, 0.24}, {0.5, 0.68}), 0.1) +
                                  stroked(polyline({{0.32, 0.52}, {0.5, 0.7}, {0.68, 0.52}}), 0.1));
       }},
      {"checkmark.shield", [] { return stroked(shield(), 0.08) + checkMark(); }},
  };
  return table;
}

}  // namespace

// The order is that of a QHash, which is unspecified, so callers must not rely on it.
const QStringList& Symbol::names() {
  static const QStringList list = recipes().keys();
  return list;
}

QPainterPath Symbol::path(const QString& name) {
  static QHash<QString, QPainterPath> cache;
  if (auto it = cache.constFind(name); it != cache.cend()) return *it;
  const auto& table = recipes();
  const auto recipe = table.constFind(name);
  // Boolean results carry the fill rule that keeps their holes (the marks cut out of a disc).
  QPainterPath p = recipe == table.cend() ? QPainterPath() : (*recipe)().simplified();
  // An unknown name is stored too, as an empty path, so painting it fills nothing and later
  // requests skip the table.
  cache.insert(name, p);
  return p;
}

void Symbol::paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Translate comes before scale so the offset stays in the painter's units. For a box of side 14
  // at (10, 20), the symbol's centre (0.5, 0.5) lands on (17, 27).
  painter.translate(box.topLeft());
  painter.scale(box.width(), box.height());
  painter.fillPath(path(name), color);
  painter.restore();
}

Symbol::Symbol(const QString& name, double size, ColorName color, QWidget* parent)
    : QWidget(parent), name_(name), size_(size), color_(color) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Mouse events pass through to the widget underneath, so a symbol placed on a button does not
  // swallow its clicks.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Symbol::setName(const QString& name) {
  if (name_ == name) return;
  name_ = name;
  update();
}

// Goes back to a palette colour after setFixedColor(). Leaving out the opacity resets it to 1,
// also when setOpacity() had changed it.
void Symbol::setColor(ColorName color, double opacity) {
  if (!fixed_ && color_ == color && opacity_ == opacity) return;
  color_ = color;
  fixed_ = false;
  opacity_ = opacity;
  update();
}

// Stays in force until setColor() is called; the current opacity still applies.
void Symbol::setFixedColor(Rgba rgba) {
  fixed_ = true;
  fixedColor_ = rgba;
  update();
}

void Symbol::setOpacity(double opacity) {
  opacity_ = opacity;
  update();
}

void Symbol::setBoxSize(double size) {
  size_ = size;
  updateGeometry();
  update();
}

void Symbol::setFrameWidth(double width) {
  frameWidth_ = width;
  updateGeometry();
}

// The frame can widen the widget but not make it narrower than the symbol: size 13.5 with frame 20
// gives 20 by 14, and with frame 0 gives 14 by 14.
QSize Symbol::sizeHint() const {
  const int side = int(std::ceil(size_));
  return QSize(std::max(side, int(std::ceil(frameWidth_))), side);
}

void Symbol::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Resolved on each paint and not stored, so a plain repaint is enough after a change of
  // appearance.
  const Rgba base = fixed_ ? fixedColor_ : Palette::resolve(color_, Theme::instance().appearance());
  const QRectF box((width() - size_) / 2, (height() - size_) / 2, size_, size_);
  paint(p, name_, box, Theme::toQColor(base.withAlpha(opacity_)));
}

}  // namespace qx
