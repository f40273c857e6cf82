/*
 * Draws a dot in the colour of a state with a text label to its right. set() changes both and asks
 * for a new layout; resizeEvent() then places the label for the width it got, and painting takes
 * the dot's place from the label's first baseline.
 */
#include "host/ui/marks/RouteLine.hpp"

#include <QPainter>

#include "host/ui/theme/Theme.hpp"
#include "host/ui/theme/ThemeText.hpp"

namespace qx {

RouteLine::RouteLine(RouteState state, const QString& text, int lines, QWidget* parent) : QWidget(parent), state_(state) {
  // Made before set() is called, which writes to it.
  text_ = new ThemeText(text, TypeScale::routeLine, ColorName::inkMuted, this);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  set(state, text, lines);
}

void RouteLine::set(RouteState state, const QString& text, int lines) {
  state_ = state;
  text_->setText(text);
  text_->setMaxLines(lines);
  setAccessibleName(text);
  updateGeometry();
  update();
}

int RouteLine::heightForWidth(int width) const {
  // The label gets what the dot and gap leave, but at least 1: a width of 10 gives 10 - 8 - 7 =
  // -5, raised to 1. resizeEvent() must use the same sum, or the label would not match the height
  // reported here.
  return text_->heightForWidth(std::max(1, width - int(dot) - spacing));
}

QSize RouteLine::sizeHint() const {
  const QSize t = text_->sizeHint();
  return QSize(t.width() + int(dot) + spacing, t.height());
}

QSize RouteLine::minimumSizeHint() const {
  const QSize t = text_->minimumSizeHint();
  return QSize(t.width() + int(dot) + spacing, t.height());
}

void RouteLine::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int w = std::max(1, width() - int(dot) - spacing);
  text_->setGeometry(int(dot) + spacing, 0, w, text_->heightForWidth(w));
}

QRectF RouteLine::dotRect() const {
  const qreal baseline = text_->y() + text_->firstBaseline();
  return QRectF(0, baseline - dot, dot, dot);
}

void RouteLine::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // Resolved at each paint, so a changed appearance shows with the next repaint.
  p.setBrush(Theme::toQColor(routeDotColor(state_).resolve(Theme::instance().appearance())));
  p.drawEllipse(dotRect());
}

}  // namespace qx
