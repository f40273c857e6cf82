/*
 * Lays out, draws and animates a checkable row with two labels on the left and a switch on the
 * right. Clicks, keys and setChecked all end in moveKnob, which reads isChecked and takes
 * position_ to 0 or 1, at once or along a spring. Each change of position_ asks for a repaint, and
 * paintEvent hands it to CobaltToggleStyle::paint. The labels may wrap, so heightForWidth and
 * resizeEvent measure them at the same labelWidth.
 */
#include "host/ui/theme/ThemeToggle.hpp"

#include <QEasingCurve>
#include <QKeyEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

#include "host/ui/theme/Theme.hpp"
#include "host/ui/theme/ThemeButton.hpp"
#include "host/ui/theme/ThemeText.hpp"

namespace qx {

namespace {
constexpr int spacing = 12;
constexpr int labelSpacing = 2;
}  // namespace

// Step response of an underdamped spring: 0 at progress 0, about 0.6 percent past 1 near progress
// 0.57, within 0.0001 of 1 at the end. The 0.3 seconds here must match the 300 ms duration set in
// moveKnob.
double CobaltToggleStyle::spring(double progress) {
  const double omega = 2 * M_PI / 0.18, zeta = 0.85;
  const double wd = omega * std::sqrt(1 - zeta * zeta);
  const double t = progress * 0.3;
  return 1 - std::exp(-zeta * omega * t) * (std::cos(wd * t) + zeta * omega / wd * std::sin(wd * t));
}

void CobaltToggleStyle::paint(QPainter& p, const QRectF& track, double position) {
  const Theme& theme = Theme::instance();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const double r = track.height() / 2;
  // The overshoot takes position slightly above 1, or below 0 on the way back, which would give
  // the hairline an opacity outside 0 to 1. The knob's x uses the raw position, so it still
  // overshoots.
  const double on = std::clamp(position, 0.0, 1.0);
  // The track's outer colour switches at once; the inner hairline fades with the knob.
  p.setBrush(theme.color(on >= 0.5 ? ColorName::cobalt : ColorName::inkMuted));
  p.drawRoundedRect(track, r, r);
  const QRectF inner = track.adjusted(1, 1, -1, -1);
  p.setBrush(theme.color(ColorName::hairline, 1 - on));
  p.drawRoundedRect(inner, r - 1, r - 1);
  // Travel is 40 - 20 - 4 = 16, so the knob starts 2 from the left at position 0, 10 at 0.5 and 18
  // at 1, which leaves 2 free on the right.
  const double x = track.left() + 2 + position * (track.width() - knob - 4);
  const QRectF knobRect(x, track.top() + 2, knob, knob);
  p.setBrush(Theme::toQColor(Palette::knobShadow));
  p.drawEllipse(knobRect.translated(0, 1).adjusted(-0.5, -0.5, 0.5, 0.5));
  p.setBrush(Theme::toQColor(Palette::white));
  p.drawEllipse(knobRect);
  p.restore();
}

ThemeToggle::ThemeToggle(const QString& title, const QString& detail, QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setFocusPolicy(Qt::StrongFocus);
  setText(title);
  setAccessibleName(title);
  setAccessibleDescription(detail);
  title_ = new ThemeText(title, TextStyle{13, Weight::semibold}, ColorName::ink, this);
  detail_ = new ThemeText(detail, TextStyle{11.5, Weight::regular}, ColorName::inkMuted, this);
  // Presses on the labels have to reach the row, which is the widget that toggles.
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  detail_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// A row 328 wide leaves 328 - 12 - 40 = 276 for the labels; the floor of 1 keeps the width
// positive in a very narrow row.
int ThemeToggle::labelWidth(int width) const { return std::max(1, width - spacing - int(CobaltToggleStyle::trackWidth)); }

int ThemeToggle::heightForWidth(int width) const {
  const int lw = labelWidth(width);
  const int label = title_->heightForWidth(lw) + labelSpacing + detail_->heightForWidth(lw);
  return std::max(label, int(CobaltToggleStyle::trackHeight));
}

QSize ThemeToggle::sizeHint() const {
  const int w = std::max(title_->sizeHint().width(), detail_->sizeHint().width()) + spacing + int(CobaltToggleStyle::trackWidth);
  return QSize(w, heightForWidth(w));
}

QSize ThemeToggle::minimumSizeHint() const { return QSize(spacing + int(CobaltToggleStyle::trackWidth) + 40, int(CobaltToggleStyle::trackHeight)); }

QRect ThemeToggle::trackRect() const {
  return QRect(width() - int(CobaltToggleStyle::trackWidth), (height() - int(CobaltToggleStyle::trackHeight)) / 2,
               int(CobaltToggleStyle::trackWidth), int(CobaltToggleStyle::trackHeight));
}

void ThemeToggle::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  const int lw = labelWidth(width());
  const int th = title_->heightForWidth(lw), dh = detail_->heightForWidth(lw);
  // The labels are centred as one block; in a row too short for them they start at 0, so the
  // overflow is at the bottom and the title keeps its top.
  const int top = std::max(0, (height() - (th + labelSpacing + dh)) / 2);
  title_->setGeometry(0, top, lw, th);
  detail_->setGeometry(0, top + th + labelSpacing, lw, dh);
}

void ThemeToggle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  CobaltToggleStyle::paint(p, trackRect(), position_);
  if (keyboardFocus_ && hasFocus()) paintFocusRing(p, QRectF(trackRect()).adjusted(-3, -3, 3, 3), CobaltToggleStyle::trackHeight / 2 + 3);
}

// Covers setChecked from code. Qt skips this hook for a setChecked made inside nextCheckState, so
// user clicks need the override below.
void ThemeToggle::checkStateSet() {
  QAbstractButton::checkStateSet();
  moveKnob();
}

void ThemeToggle::nextCheckState() {
  // The base class flips the state first; moveKnob reads isChecked and would otherwise aim at the
  // old side.
  QAbstractButton::nextCheckState();
  moveKnob();
}

void ThemeToggle::moveKnob() {
  const double target = isChecked() ? 1 : 0;
  if (!Theme::instance().animations() || !isVisible()) {
    // A running animation would overwrite the position set here on its next tick.
    if (animation_) animation_->stop();
    position_ = target;
    update();
    return;
  }
  if (!animation_) {
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(300);
    QEasingCurve curve;
    curve.setCustomType(&CobaltToggleStyle::spring);
    animation_->setEasingCurve(curve);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      position_ = v.toDouble();
      update();
    });
  }
  animation_->stop();
  // Starts from where the knob is now, so a flip in mid-travel, say at 0.6, turns back from 0.6
  // without a jump.
  animation_->setStartValue(position_);
  animation_->setEndValue(target);
  animation_->start();
}

void ThemeToggle::keyPressEvent(QKeyEvent* event) {
  // Return with a modifier held, and Space, go on to the base class.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    click();
    event->accept();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void ThemeToggle::focusInEvent(QFocusEvent* event) {
  // Only Tab and Shift+Tab turn the ring on; focus by mouse, or by the window becoming active
  // again, leaves it off.
  keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
  QAbstractButton::focusInEvent(event);
  update();
}

void ThemeToggle::focusOutEvent(QFocusEvent* event) {
  keyboardFocus_ = false;
  QAbstractButton::focusOutEvent(event);
  update();
}

}  // namespace qx
