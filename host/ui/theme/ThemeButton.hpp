#pragma once
// The app's buttons: one widget, four looks. Filled buttons stretch to their container unless
// asked for their ideal width; outline buttons are their label plus 32 wide; link buttons have
// no padding. Heights are minimums: a label that wraps grows the button.
#include <QAbstractButton>

#include "host/core/views/Palette.hpp"

namespace qx {

class Symbol;
class ThemeText;

enum class ButtonLook : std::uint8_t { filled, outline, link };

struct ButtonStyle {
  ButtonLook look = ButtonLook::link;
  ColorName fill = ColorName::cobalt;
  double height = 0;
  bool idealWidth = false;  // a filled button at its own width instead of its container's
};

struct FilledButtonStyle {
  static ButtonStyle make(ColorName fill, double height, bool idealWidth = false) {
    return ButtonStyle{ButtonLook::filled, fill, height, idealWidth};
  }
};
struct OutlineButtonStyle {
  static ButtonStyle make(double height) { return ButtonStyle{ButtonLook::outline, ColorName::cobalt, height, true}; }
};
struct LinkButtonStyle {
  static ButtonStyle make() { return ButtonStyle{ButtonLook::link, ColorName::cobalt, 0, true}; }
};
// The first-run window's look: filled cobalt at its ideal width, else outline.
struct PairButtonStyle {
  static ButtonStyle make(bool filled, double height) {
    return filled ? FilledButtonStyle::make(ColorName::cobalt, height, true) : OutlineButtonStyle::make(height);
  }
};

class ThemeButton : public QAbstractButton {
  Q_OBJECT
 public:
  ThemeButton(const QString& text, ButtonStyle style, const QString& symbol = {}, QWidget* parent = nullptr);

  void setLabel(const QString& text, const QString& drawn = {});
  QString label() const;
  void setSymbol(const QString& symbol);
  QString symbol() const { return symbol_; }
  void setButtonStyle(ButtonStyle style);
  ButtonStyle buttonStyle() const { return style_; }
  // The symbol in its own colour (the footer's warning form); the title keeps the style's.
  void setSymbolColor(std::optional<ColorName> color);
  ThemeText* labelText() const { return text_; }
  Symbol* symbolWidget() const { return icon_; }
  bool keyboardFocus() const { return keyboardFocus_; }

  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  void applyStyle();
  void applyColors();
  double paddingX() const;
  QSize contentSize(int width) const;

  ButtonStyle style_;
  QString symbol_;
  std::optional<ColorName> symbolColor_;
  ThemeText* text_;
  Symbol* icon_;
  bool keyboardFocus_ = false;
};

// Draws the focus ring that shows only for focus that came by the keyboard.
void paintFocusRing(QPainter& painter, const QRectF& rect, double radius);

}  // namespace qx
