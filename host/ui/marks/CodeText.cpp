/*
 * Shows a code in one form and speaks it in another, both derived by CodeTextFormat from the
 * original, which code() returns unchanged. Colours are copied into the palette, so they are
 * applied again at each appearance change.
 */
#include "host/ui/marks/CodeText.hpp"

#include <QEvent>

#include "host/core/views/CodeTextFormat.hpp"
#include "host/ui/theme/Theme.hpp"

namespace qx {

CodeText::CodeText(const QString& code, double size, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFont(Theme::instance().font(TypeScale::codeText(size)));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  applyColors();
  connect(&Theme::instance(), &Theme::appearanceChanged, this, [this] { applyColors(); });
  setCode(code);
}

void CodeText::setCode(const QString& code) {
  // Skipping an unchanged code keeps the user's text selection, which setText() would clear. The
  // check for empty text lets the first call through even when the code equals the initial empty
  // code_.
  if (code == code_ && !text().isEmpty()) return;
  code_ = code;
  const std::string utf8 = code.toStdString();
  setText(QString::fromStdString(CodeTextFormat::display(utf8)));
  setAccessibleName(QString::fromStdString(CodeTextFormat::spoken(utf8)));
}

void CodeText::applyColors() {
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, Theme::instance().color(ColorName::ink));
  pal.setColor(QPalette::Text, Theme::instance().color(ColorName::ink));
  pal.setColor(QPalette::Highlight, Theme::instance().color(ColorName::cobaltSoft));
  pal.setColor(QPalette::HighlightedText, Theme::instance().color(ColorName::ink));
  setPalette(pal);
}

void CodeText::changeEvent(QEvent* event) { QLabel::changeEvent(event); }

}  // namespace qx
