#include "host/ui/theme/TileFrame.hpp"

#include <QPainter>

#include "host/ui/theme/Theme.hpp"

namespace qx {

void TileBackground::paint(QPainter& p, const QRectF& r, bool selected) {
  const Theme& theme = Theme::instance();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(theme.color(ColorName::paper));
  p.drawRoundedRect(r, radius, radius);
  const double w = selected ? 2 : 1;
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(theme.color(selected ? ColorName::cobalt : ColorName::hairline), w));
  p.drawRoundedRect(r.adjusted(w / 2, w / 2, -w / 2, -w / 2), radius - w / 2, radius - w / 2);
  const double iw = 0.75;
  p.setPen(QPen(theme.color(ColorName::cobaltSoft, 0.35), iw));
  const QRectF inner = r.adjusted(innerInset + iw / 2, innerInset + iw / 2, -innerInset - iw / 2, -innerInset - iw / 2);
  p.drawRoundedRect(inner, innerRadius - iw / 2, innerRadius - iw / 2);
  p.restore();
}

TileFrame::TileFrame(bool selected, QWidget* parent) : QWidget(parent), selected_(selected) {}

void TileFrame::setSelected(bool selected) {
  selected_ = selected;
  update();
}

void TileFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  TileBackground::paint(p, rect(), selected_);
}

}  // namespace qx
