#pragma once
// A switch row: title and detail at the leading edge, the cobalt switch at the trailing edge.
// The whole row takes the click; Space and Enter flip it.
#include <QAbstractButton>
#include <QVariantAnimation>

namespace qx {

class ThemeText;

// The switch's drawing, 40 x 24, for a knob position from 0 (off) to 1 (on).
struct CobaltToggleStyle {
  static constexpr double trackWidth = 40;
  static constexpr double trackHeight = 24;
  static constexpr double knob = 20;
  static void paint(QPainter& painter, const QRectF& track, double position);
  // The damped spring the knob follows, as an easing curve over its 300 ms.
  static double spring(double progress);
};

class ThemeToggle : public QAbstractButton {
  Q_OBJECT
 public:
  ThemeToggle(const QString& title, const QString& detail, QWidget* parent = nullptr);

  ThemeText* title() const { return title_; }
  ThemeText* detail() const { return detail_; }
  double knobPosition() const { return position_; }
  QRect trackRect() const;
  bool keyboardFocus() const { return keyboardFocus_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void checkStateSet() override;
  void nextCheckState() override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

 private:
  void moveKnob();
  int labelWidth(int width) const;

  ThemeText* title_;
  ThemeText* detail_;
  double position_ = 0;
  bool keyboardFocus_ = false;
  QVariantAnimation* animation_ = nullptr;
};

}  // namespace qx
