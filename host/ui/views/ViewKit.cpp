/*
 * Builds the small widgets and layouts that views are put together from, and fills their texts. A
 * text carries a plain and a drawn string; both go to the ThemeText, and the plain one is also a
 * symbol label's accessible name. That label works out its height from the width it is given, so
 * its size methods and its resize step must use the same side and gap.
 */
#include "host/ui/views/ViewKit.hpp"

#include <QPainter>

#include <cmath>

#include "host/ui/theme/Symbol.hpp"
#include "host/ui/theme/Theme.hpp"

namespace qx {

void setViewText(ThemeText* text, const ViewText& value) { text->setText(qs(value.plain), qs(value.drawn)); }

ThemeText* makeText(const ViewText& value, TextStyle style, ColorName color, QWidget* parent) {
  auto* t = new ThemeText(parent);
  t->setStyle(style);
  t->setColor(color);
  setViewText(t, value);
  return t;
}

namespace {
constexpr int symbolGap = 6;
}

SymbolLabel::SymbolLabel(const QString& symbol, const ViewText& text, TextStyle style, ColorName color, QWidget* parent)
    : QWidget(parent) {
  symbol_ = new Symbol(symbol, style.size, color, this);
  title_ = makeText(text, style, color, this);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAccessibleName(qs(text.plain));
}

void SymbolLabel::set(const QString& symbol, const ViewText& text) {
  symbol_->setName(symbol);
  setViewText(title_, text);
  setAccessibleName(qs(text.plain));
  updateGeometry();
}

void SymbolLabel::setSymbolColor(ColorName color) { symbol_->setColor(color); }

int SymbolLabel::heightForWidth(int width) const {
  // The title wraps in what the symbol and the gap leave: at width 200 with a side of 16 it gets
  // 178. The max keeps that width at 1 or more on a very narrow label.
  const int side = int(std::ceil(symbol_->boxSize()));
  return std::max(side, title_->heightForWidth(std::max(1, width - side - symbolGap)));
}

QSize SymbolLabel::sizeHint() const {
  const int side = int(std::ceil(symbol_->boxSize()));
  const int w = side + symbolGap + title_->sizeHint().width();
  return QSize(w, heightForWidth(w));
}

QSize SymbolLabel::minimumSizeHint() const {
  const int side = int(std::ceil(symbol_->boxSize()));
  return QSize(side + symbolGap + title_->minimumSizeHint().width(), side);
}

void SymbolLabel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int side = int(std::ceil(symbol_->boxSize()));
  const int w = std::max(1, width() - side - symbolGap);
  title_->setGeometry(side + symbolGap, 0, w, title_->heightForWidth(w));
  const qreal cap = QFontMetricsF(title_->font()).capHeight();
  // Centres the symbol on the first line's capitals, so it stays level with that line when the
  // title wraps. Baseline 14 and cap height 9 give a centre of 9.5; a side of 16 then starts at y
  // 2.
  const qreal centre = title_->firstBaseline() - cap / 2;
  symbol_->setGeometry(0, int(std::lround(centre - side / 2.0)), side, side);
}

Rule::Rule(QWidget* parent) : QWidget(parent) {
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Rule::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::instance().color(ColorName::hairline));
}

QVBoxLayout* column(QWidget* owner, int spacing, QMargins margins) {
  auto* l = new QVBoxLayout(owner);
  l->setSpacing(spacing);
  l->setContentsMargins(margins);
  l->setSizeConstraint(QLayout::SetNoConstraint);
  return l;
}

QHBoxLayout* row(int spacing, QMargins margins) {
  auto* l = new QHBoxLayout;
  l->setSpacing(spacing);
  l->setContentsMargins(margins);
  return l;
}

void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // deleteLater waits for the event loop, so the widget is hidden now to keep it from showing
      // in the meantime.
      w->hide();
      w->deleteLater();
    }
    if (QLayout* child = item->layout()) clearLayout(child);
    delete item;
  }
}

}  // namespace qx
