#pragma once
// The one text widget of the app: plain text only, laid out with QTextLayout, wrapping at word
// boundaries (or anywhere in a word too long for a line), height for width, a line limit with
// end elision, middle elision on one line, and tabular digits on one line. Elision never splits
// a user-perceived character and keeps directional isolates balanced.
#include <QString>
#include <QWidget>

#include <memory>

#include "host/core/views/Palette.hpp"
#include "host/core/views/TypeScale.hpp"

class QFontMetricsF;

namespace qx {

class ThemeText : public QWidget {
  Q_OBJECT
 public:
  enum class Elide { end, middle };

  explicit ThemeText(QWidget* parent = nullptr);
  ThemeText(const QString& text, TextStyle style, ColorName color, QWidget* parent = nullptr);
  ~ThemeText() override;

  // plain is what tests and screen readers see; drawn (when given) is what is painted: plain
  // with directional isolates around the names in it.
  void setText(const QString& plain, const QString& drawn = {});
  QString text() const { return plain_; }
  QString drawnText() const { return drawn_; }

  void setStyle(TextStyle style);
  TextStyle style() const { return style_; }
  void setColor(ColorName color, double opacity = 1);
  void setFixedColor(Rgba rgba);
  ColorName colorRole() const { return color_; }
  bool hasFixedColor() const { return fixed_; }
  void setOpacity(double opacity);

  // 0: as many lines as the text needs. 1: one line, elided. n: cut after n lines.
  void setMaxLines(int lines);
  int maxLines() const { return maxLines_; }
  void setElide(Elide elide);
  // One line at its natural width: never wrapped, elided or squeezed.
  void setNeverShrink(bool on);
  void setCentered(bool on);
  // Paints its own paper ground, so a change repaints this widget alone (the countdown).
  void setOpaqueGround(bool on);

  bool elided() const;
  qreal firstBaseline() const;
  qreal naturalWidth() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // Exposed for the fuzz target and tests: the elided text for a width.
  static QString elideEnd(const QString& text, const QFontMetricsF& metrics, qreal width);
  static QString elideMiddle(const QString& text, const QFontMetricsF& metrics, qreal width);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Laid;
  struct Cache;
  const Laid& layoutFor(qreal width) const;
  Laid computeLayout(qreal width) const;
  qreal computeNaturalWidth() const;
  void forget() const;
  void refresh();
  QColor penColor() const;
  bool singleLine() const { return maxLines_ == 1 || neverShrink_; }
  qreal tabularWidth(const QFontMetricsF& metrics) const;

  QString plain_;
  QString drawn_;
  TextStyle style_;
  ColorName color_ = ColorName::ink;
  bool fixed_ = false;
  Rgba fixedColor_;
  double opacity_ = 1;
  int maxLines_ = 0;
  Elide elide_ = Elide::end;
  bool neverShrink_ = false;
  bool centered_ = false;
  bool opaque_ = false;
  // Shaped text is dear and asked for many times per layout pass (height for width, size hints,
  // paint): the results are kept until the text, font or line rules change.
  std::unique_ptr<Cache> cache_;
};

}  // namespace qx
