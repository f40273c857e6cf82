#pragma once
// Small pieces every view uses: texts from presentations, a symbol-and-title label, rules,
// padded boxes.
#include <QBoxLayout>
#include <QString>
#include <QWidget>

#include <string>

#include "host/core/views/ViewText.hpp"
#include "host/ui/theme/ThemeText.hpp"

namespace qx {

class Symbol;

inline QString qs(const std::string& s) { return QString::fromStdString(s); }
void setViewText(ThemeText* text, const ViewText& value);
ThemeText* makeText(const ViewText& value, TextStyle style, ColorName color, QWidget* parent = nullptr);

// The platform's label: a symbol at the title's size and colour, 6 before the title, level with
// the first line's cap height. The title wraps.
class SymbolLabel : public QWidget {
  Q_OBJECT
 public:
  SymbolLabel(const QString& symbol, const ViewText& text, TextStyle style, ColorName color, QWidget* parent = nullptr);
  void set(const QString& symbol, const ViewText& text);
  void setSymbolColor(ColorName color);
  ThemeText* title() const { return title_; }
  Symbol* symbol() const { return symbol_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  Symbol* symbol_;
  ThemeText* title_;
};

// A 1-point hairline rule across its container.
class Rule : public QWidget {
  Q_OBJECT
 public:
  explicit Rule(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A vertical box with margins and spacing, no size constraint of its own.
QVBoxLayout* column(QWidget* owner, int spacing, QMargins margins = {});
QHBoxLayout* row(int spacing, QMargins margins = {});
// Removes and deletes every item of a layout.
void clearLayout(QLayout* layout);
// The model's property changed that a view reads.
template <class T, std::size_t N>
bool readsAny(T property, const std::array<T, N>& list) {
  for (auto p : list)
    if (p == property) return true;
  return false;
}

}  // namespace qx
