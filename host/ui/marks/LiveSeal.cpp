/*
 * Paints a dot in a translucent halo with a word to its right. sizeHint(), the two rectangles and
 * paintEvent() share the same constants and the widget's font, so measuring and drawing agree.
 */
#include "host/ui/marks/LiveSeal.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "host/ui/theme/Keys.hpp"
#include "host/ui/theme/Theme.hpp"

namespace qx {

namespace {
constexpr double halo = 16, dot = 9, spacing = 6;
}

LiveSeal::LiveSeal(QWidget* parent) : QWidget(parent), word_(keyText("LIVE")) {
  setFont(Theme::instance().font(TypeScale::liveWord));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(keyText("Live, someone is connected"));
}

QSize LiveSeal::sizeHint() const {
  const QFontMetricsF fm(font());
  // Rounds up so the word is not clipped: an advance of 40.3 gives 16 + 6 + 40.3 = 62.3, so 63.
  return QSize(int(std::ceil(halo + spacing + fm.horizontalAdvance(word_))), int(std::ceil(std::max(halo, fm.height()))));
}

QRectF LiveSeal::haloRect() const { return QRectF(0, (height() - halo) / 2, halo, halo); }

QRectF LiveSeal::dotRect() const {
  const QRectF h = haloRect();
  // Centred in the halo, which leaves (16 - 9) / 2 = 3.5 around the dot.
  return QRectF(h.center().x() - dot / 2, h.center().y() - dot / 2, dot, dot);
}

void LiveSeal::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::instance();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(theme.color(ColorName::dangerInk, 0.22));
  p.drawEllipse(haloRect());
  p.setBrush(theme.color(ColorName::dangerInk));
  p.drawEllipse(dotRect());
  const QFontMetricsF fm(font());
  p.setPen(theme.color(ColorName::inkMuted));
  p.setFont(font());
  // drawText() takes the baseline, so the ascent is added to the top of the vertically centred
  // line.
  p.drawText(QPointF(halo + spacing, (height() - fm.height()) / 2 + fm.ascent()), word_);
}

}  // namespace qx
