/*
 * Draws the app's buttons and places a text and a symbol child inside them. The style is the
 * shared input: applyStyle() passes it to the children and the size policy, applyColors() picks
 * colours from it and the pressed state, and paintEvent() draws the ground and focus ring under
 * the children. Size hints and heightForWidth() share the padding and symbol widths that
 * resizeEvent() uses to place the children, so these calculations must change together.
 */
#include "host/ui/theme/ThemeButton.hpp"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "host/ui/theme/Symbol.hpp"
#include "host/ui/theme/Theme.hpp"
#include "host/ui/theme/ThemeText.hpp"

namespace qx {

namespace {
constexpr double radius = 10;
constexpr double symbolSpacing = 6;
}  // namespace

void paintFocusRing(QPainter& p, const QRectF& rect, double r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(Theme::instance().color(ColorName::cobalt), Theme::focusRingWidth);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // The pen is centred on its path, so the ring is inset by half its width to stay within rect. A
  // width of 2 insets by 1 and turns radius 10 into 9; max() keeps a small radius from going
  // negative.
  const double half = Theme::focusRingWidth / 2;
  p.drawRoundedRect(rect.adjusted(half, half, -half, -half), std::max(0.0, r - half), std::max(0.0, r - half));
  p.restore();
}

ThemeButton::ThemeButton(const QString& text, ButtonStyle style, const QString& symbol, QWidget* parent)
    : QAbstractButton(parent), style_(style), symbol_(symbol) {
  text_ = new ThemeText(this);
  // Lets presses on the label reach the button itself.
  text_->setAttribute(Qt::WA_TransparentForMouseEvents);
  icon_ = new Symbol(symbol, 14, ColorName::cobaltInk, this);
  setFocusPolicy(Qt::StrongFocus);
  // Both children must exist by now, since setLabel() and applyStyle() use them. The symbol's size
  // and colour given above are replaced by applyStyle().
  setLabel(text);
  applyStyle();
  // The link look dims its label while pressed.
  connect(this, &QAbstractButton::pressed, this, [this] { applyColors(); });
  connect(this, &QAbstractButton::released, this, [this] { applyColors(); });
}

// The button's own text and accessible name take text, while drawn is handed to the label as the
// form to show.
void ThemeButton::setLabel(const QString& text, const QString& drawn) {
  setText(text);
  setAccessibleName(text);
  text_->setText(text, drawn);
  updateGeometry();
  update();
}

QString ThemeButton::label() const { return text(); }

void ThemeButton::setSymbol(const QString& symbol) {
  symbol_ = symbol;
  icon_->setName(symbol);
  icon_->setVisible(!symbol.isEmpty());
  updateGeometry();
}

void ThemeButton::setButtonStyle(ButtonStyle style) {
  style_ = style;
  applyStyle();
}

// An empty value makes the symbol follow the label's colour again.
void ThemeButton::setSymbolColor(std::optional<ColorName> color) {
  symbolColor_ = color;
  applyColors();
}

double ThemeButton::paddingX() const {
  switch (style_.look) {
    case ButtonLook::filled: return 18;
    case ButtonLook::outline: return 16;
    case ButtonLook::link: return 0;
  }
  return 0;
}

void ThemeButton::applyStyle() {
  const TextStyle ts = style_.look == ButtonLook::link ? TypeScale::linkButton : TypeScale::buttonLabel;
  text_->setStyle(ts);
  text_->setCentered(style_.look != ButtonLook::link);
  icon_->setBoxSize(ts.size);
  icon_->setVisible(!symbol_.isEmpty());
  // A stretching button may grow past its hint; the others take the hint as their maximum. The
  // height-for-width flag is needed for layouts to call heightForWidth() when a label wraps.
  const bool stretch = style_.look == ButtonLook::filled && !style_.idealWidth;
  QSizePolicy policy(stretch ? QSizePolicy::Expanding : QSizePolicy::Maximum, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  applyColors();
  updateGeometry();
  update();
}

void ThemeButton::applyColors() {
  const ColorName fg = style_.look == ButtonLook::filled ? ColorName::onCobalt : ColorName::cobaltInk;
  const double opacity = style_.look == ButtonLook::link && isDown() ? 0.7 : 1.0;
  text_->setColor(fg, opacity);
  icon_->setColor(symbolColor_.value_or(fg), opacity);
}

// Finds the height for a given outer width. A filled button 200 wide without a symbol leaves 200 -
// 36 = 164 for text; with style height 44, a text height of 20 gives max(44, 28) = 44, and a
// wrapped one of 40 gives 48.
QSize ThemeButton::contentSize(int width) const {
  const int icon = symbol_.isEmpty() ? 0 : int(std::ceil(icon_->boxSize() + symbolSpacing));
  const int textWidth = std::max(1, width - int(2 * paddingX()) - icon);
  const int h = std::max(text_->heightForWidth(textWidth), symbol_.isEmpty() ? 0 : int(std::ceil(icon_->boxSize())));
  return QSize(width, std::max(int(std::ceil(style_.height)), h + (style_.look == ButtonLook::link ? 0 : 8)));
}

bool ThemeButton::hasHeightForWidth() const { return true; }

int ThemeButton::heightForWidth(int width) const { return contentSize(width).height(); }

// Exact inverse of the width split in contentSize(): an outline label 80 wide asks for 80 + 32 =
// 112, which leaves the label its 80 and no needless wrap.
QSize ThemeButton::sizeHint() const {
  const int icon = symbol_.isEmpty() ? 0 : int(std::ceil(icon_->boxSize() + symbolSpacing));
  const int w = int(std::ceil(text_->naturalWidth() + 2 * paddingX())) + icon;
  return QSize(w, heightForWidth(w));
}

QSize ThemeButton::minimumSizeHint() const {
  const int icon = symbol_.isEmpty() ? 0 : int(std::ceil(icon_->boxSize() + symbolSpacing));
  const int w = int(2 * paddingX()) + icon + text_->minimumSizeHint().width();
  // The cap keeps the minimum from exceeding the preferred width when the label is very short.
  return QSize(std::min(w, sizeHint().width()), int(std::ceil(style_.height)));
}

void ThemeButton::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  const int iconW = symbol_.isEmpty() ? 0 : int(std::ceil(icon_->boxSize()));
  const int gap = symbol_.isEmpty() ? 0 : int(symbolSpacing);
  // Symbol, gap and label are centred as one block. Filled, 200 wide, with a 14 symbol and a 60
  // label: 144 is available, the block is 80, x0 is 60 and the label starts at 80.
  const int avail = std::max(1, width() - int(2 * paddingX()) - iconW - gap);
  const int textW = std::min(avail, int(text_->naturalWidth()));
  const int textH = text_->heightForWidth(textW);
  const int total = iconW + gap + textW;
  const int x0 = style_.look == ButtonLook::link ? 0 : (width() - total) / 2;
  const int y0 = (height() - textH) / 2;
  text_->setGeometry(x0 + iconW + gap, y0, textW, textH);
  // The symbol sits level with the first line's cap height.
  const qreal cap = QFontMetricsF(text_->font()).capHeight();
  // The label's geometry must be set first, because firstBaseline() lays the text out at the
  // label's current width. With y0 12, baseline 15 and cap height 10 the centre is 22, so a symbol
  // of 14 starts at 15.
  const qreal centre = y0 + text_->firstBaseline() - cap / 2;
  icon_->setGeometry(x0, int(std::lround(centre - icon_->boxSize() / 2)), iconW, int(std::ceil(icon_->boxSize())));
}

// The whole rectangle reacts, including the corners outside the rounded ground.
bool ThemeButton::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void ThemeButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  const Theme& theme = Theme::instance();
  if (style_.look == ButtonLook::filled) {
    p.setPen(Qt::NoPen);
    p.setBrush(theme.color(style_.fill, isDown() ? 0.85 : 1.0));
    p.drawRoundedRect(r, radius, radius);
  } else if (style_.look == ButtonLook::outline) {
    p.setPen(Qt::NoPen);
    p.setBrush(theme.color(isDown() ? ColorName::paperShade : ColorName::paper));
    p.drawRoundedRect(r, radius, radius);
    // Inset by half the line so the border is not clipped at the widget's edge: 0.75 on each side,
    // with radius 9.25.
    const double w = 1.5;
    p.setPen(QPen(theme.color(ColorName::hairline), w));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(w / 2, w / 2, -w / 2, -w / 2), radius - w / 2, radius - w / 2);
  }
  // Drawn last so the ground cannot cover it. A link has no ground and gets a smaller corner
  // radius.
  if (keyboardFocus_ && hasFocus()) paintFocusRing(p, r, style_.look == ButtonLook::link ? 4 : radius);
}

void ThemeButton::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    if (isEnabled()) click();
    // Accepting stops the key from travelling on to the parent widget.
    event->accept();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void ThemeButton::focusInEvent(QFocusEvent* event) {
  // Focus gained by mouse, by code or by the window becoming active clears the flag, so the ring
  // appears just after Tab or Shift+Tab.
  keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
  QAbstractButton::focusInEvent(event);
  update();
}

void ThemeButton::focusOutEvent(QFocusEvent* event) {
  keyboardFocus_ = false;
  QAbstractButton::focusOutEvent(event);
  update();
}

}  // namespace qx
