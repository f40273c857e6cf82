/*
 * Measures, wraps, elides and draws one text, with as little repeated shaping as possible. Setters
 * change the inputs and call forget() when a measurement or layout depends on them. Size hints,
 * heightForWidth(), elided(), firstBaseline() and painting go through layoutFor(), which keeps the
 * results for a few widths, so they agree on line count and elision. Painting keeps its own
 * QTextLayout objects, because the stored results hold plain positions and cut strings but no
 * drawable lines.
 */
#include "host/ui/theme/ThemeText.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "host/ui/theme/Theme.hpp"

namespace qx {

namespace {

const QChar ellipsis(0x2026);

// U+2066 to U+2068 open a bidirectional isolate and U+2069 closes it. A cut that separates such a
// pair would let the direction of the cut text affect what follows.
bool isIsolateOpen(QChar c) { return c.unicode() >= 0x2066 && c.unicode() <= 0x2068; }
bool isIsolateClose(QChar c) { return c.unicode() == 0x2069; }

// Positions where the text may be cut without splitting a visible character, including 0 and the
// end. "abc" gives 0, 1, 2, 3, so the count of characters is size() - 1; an empty text gives just
// 0.
std::vector<int> graphemeBounds(const QString& text) {
  std::vector<int> out;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  out.push_back(0);
  while (finder.toNextBoundary() != -1) out.push_back(finder.position());
  if (out.back() != text.size()) out.push_back(int(text.size()));
  return out;
}

// Closes every isolate opened in a prefix.
QString closedPrefix(const QString& prefix) {
  int open = 0;
  for (QChar c : prefix) {
    // A close without an opener is ignored, so the count stays at the isolates really left open.
    if (isIsolateOpen(c)) ++open;
    else if (isIsolateClose(c) && open > 0) --open;
  }
  QString out = prefix;
  for (int i = 0; i < open; ++i) out += QChar(0x2069);
  return out;
}

// Opens an isolate for every close in a suffix that has no opener in it.
QString openedSuffix(const QString& suffix) {
  int unmatched = 0, open = 0;
  for (QChar c : suffix) {
    if (isIsolateOpen(c)) ++open;
    else if (isIsolateClose(c)) {
      if (open > 0) --open;
      else ++unmatched;
    }
  }
  // The suffix does not tell which kind of opener was cut off, so U+2068 is used, which takes its
  // direction from the first strong character inside.
  return QString(unmatched, QChar(0x2068)) + suffix;
}

}  // namespace

QString ThemeText::elideEnd(const QString& text, const QFontMetricsF& fm, qreal width) {
  if (fm.horizontalAdvance(text) <= width) return text;
  const auto bounds = graphemeBounds(text);
  // Largest count of leading characters whose cut form fits.
  std::size_t lo = 0, hi = bounds.size() - 1;
  auto cut = [&](std::size_t k) { return closedPrefix(text.left(bounds[k])) + ellipsis; };
  while (lo < hi) {
    // Rounding up is what ends the loop: with lo 3 and hi 4, rounding down would test 3 again and
    // leave lo unchanged. The search relies on longer cuts being wider. Zero is not tested, so a
    // very narrow width still yields the ellipsis alone.
    const std::size_t mid = (lo + hi + 1) / 2;
    if (fm.horizontalAdvance(cut(mid)) <= width) lo = mid;
    else hi = mid - 1;
  }
  return cut(lo);
}

QString ThemeText::elideMiddle(const QString& text, const QFontMetricsF& fm, qreal width) {
  if (fm.horizontalAdvance(text) <= width) return text;
  const auto bounds = graphemeBounds(text);
  const std::size_t n = bounds.size() - 1;
  auto cut = [&](std::size_t keep) {
    // An odd count gives its extra character to the head: keeping 5 of 8 takes the first 3 and the
    // last 2.
    const std::size_t head = (keep + 1) / 2, tail = keep / 2;
    return closedPrefix(text.left(bounds[head])) + ellipsis + openedSuffix(text.mid(bounds[n - tail]));
  };
  // At least one character must go, hence n - 1. The check for zero avoids wrapping the unsigned
  // value round.
  std::size_t lo = 0, hi = n == 0 ? 0 : n - 1;
  while (lo < hi) {
    const std::size_t mid = (lo + hi + 1) / 2;
    if (fm.horizontalAdvance(cut(mid)) <= width) lo = mid;
    else hi = mid - 1;
  }
  return cut(lo);
}

// The outcome of laying the text out at one width. It holds values and no QTextLine, as those are
// usable just while their QTextLayout exists.
struct ThemeText::Laid {
  struct Line {
    QString text;  // drawn when not empty (an elided line), else the layout line is drawn
    int index = 0;
    QPointF position;
    qreal ascent = 0;
  };
  std::vector<Line> lines;
  qreal height = 0;
  bool elided = false;
  bool tabular = false;
};

// Reached through a pointer, so const methods such as sizeHint() can fill it.
struct ThemeText::Cache {
  std::optional<qreal> natural;
  std::vector<std::pair<qreal, Laid>> laid;  // the last few widths asked for
  std::unique_ptr<QTextLayout> painted;      // the wrapped layout last drawn
  qreal paintedWidth = -1;
  std::unique_ptr<QTextLayout> single;       // the one line last drawn (elided or not)
  std::optional<QSize> minimum;
};

ThemeText::ThemeText(QWidget* parent) : QWidget(parent), cache_(std::make_unique<Cache>()) { refresh(); }

// Defined here, where Cache is a complete type and can be destroyed.
ThemeText::~ThemeText() = default;

// Must run whenever text, font, style, line limit, elision or centring changes. Colours are not
// part of any cached value, so the colour setters just repaint.
void ThemeText::forget() const {
  cache_->natural.reset();
  cache_->laid.clear();
  cache_->painted.reset();
  cache_->paintedWidth = -1;
  cache_->single.reset();
  cache_->minimum.reset();
}

ThemeText::ThemeText(const QString& text, TextStyle style, ColorName color, QWidget* parent)
    : QWidget(parent), cache_(std::make_unique<Cache>()) {
  style_ = style;
  color_ = color;
  // Sets the font before the text arrives, so the text is measured with the right one.
  refresh();
  setText(text);
}

void ThemeText::setText(const QString& plain, const QString& drawn) {
  const QString d = drawn.isEmpty() ? plain : drawn;
  if (plain == plain_ && d == drawn_) return;
  // Has to be measured before the members change and the cache is dropped; afterwards the old
  // width is gone.
  const qreal before = singleLine() ? naturalWidth() : -1;
  plain_ = plain;
  drawn_ = d;
  forget();
  setAccessibleName(plain);
  // A one-line text of the same width (the countdown's tabular digits) needs no relayout, so
  // nothing around it repaints.
  if (!singleLine() || naturalWidth() != before) updateGeometry();
  update();
}

void ThemeText::setStyle(TextStyle style) {
  style_ = style;
  refresh();
}

void ThemeText::setColor(ColorName color, double opacity) {
  if (!fixed_ && color_ == color && opacity_ == opacity) return;
  color_ = color;
  fixed_ = false;
  opacity_ = opacity;
  update();
}

void ThemeText::setFixedColor(Rgba rgba) {
  fixed_ = true;
  fixedColor_ = rgba;
  update();
}

void ThemeText::setOpacity(double opacity) {
  if (opacity_ == opacity) return;
  opacity_ = opacity;
  update();
}

void ThemeText::setMaxLines(int lines) {
  // Zero means no limit in computeLayout(), and negative values are folded into it.
  maxLines_ = lines < 0 ? 0 : lines;
  refresh();
}

void ThemeText::setElide(Elide elide) {
  elide_ = elide;
  refresh();
}

void ThemeText::setNeverShrink(bool on) {
  neverShrink_ = on;
  refresh();
}

void ThemeText::setCentered(bool on) {
  centered_ = on;
  // The wrapped layout kept for painting has the alignment built in. Centring does not change the
  // size, so no new geometry is requested.
  forget();
  update();
}

void ThemeText::setOpaqueGround(bool on) {
  opaque_ = on;
  // The attribute tells Qt that the widget covers its whole area itself, so it goes together with
  // the fill in paintEvent(). Setting one without the other would leave stale pixels.
  setAttribute(Qt::WA_OpaquePaintEvent, on);
  update();
}

// Brings font, size policy and caches in line with the current settings. A one-line text has a
// fixed height, and with neverShrink_ a fixed width as well.
void ThemeText::refresh() {
  forget();
  setFont(Theme::instance().font(style_));
  QSizePolicy policy(singleLine() ? (neverShrink_ ? QSizePolicy::Fixed : QSizePolicy::Preferred) : QSizePolicy::Preferred,
                     singleLine() ? QSizePolicy::Fixed : QSizePolicy::Preferred);
  // A box layout caps a fixed-height item at its size hint, which would cut wrapped lines.
  policy.setHeightForWidth(!singleLine());
  setSizePolicy(policy);
  updateGeometry();
  update();
}

void ThemeText::changeEvent(QEvent* event) {
  // Also catches font changes that do not come through refresh(), such as one inherited from a
  // parent.
  if (event->type() == QEvent::FontChange) {
    forget();
    updateGeometry();
  }
  QWidget::changeEvent(event);
}

QColor ThemeText::penColor() const {
  const Rgba base = fixed_ ? fixedColor_ : Palette::resolve(color_, Theme::instance().appearance());
  return Theme::toQColor(base.withAlpha(opacity_));
}

// Gives every digit the width of the widest one plus tracking, so changing digits keep the total.
// With cells of 8, no tracking and a colon of 3, "12:34" and "11:11" both measure 35. Other
// characters are measured in runs, which keeps their kerning.
qreal ThemeText::tabularWidth(const QFontMetricsF& fm) const {
  qreal cell = 0;
  for (char d = '0'; d <= '9'; ++d) cell = std::max(cell, fm.horizontalAdvance(QChar(d)));
  qreal w = 0;
  QString run;
  for (QChar c : drawn_) {
    if (c >= QChar('0') && c <= QChar('9')) {
      if (!run.isEmpty()) w += fm.horizontalAdvance(run), run.clear();
      w += cell + style_.tracking;
    } else {
      run += c;
    }
  }
  if (!run.isEmpty()) w += fm.horizontalAdvance(run);
  return w;
}

qreal ThemeText::naturalWidth() const {
  if (!cache_->natural) cache_->natural = computeNaturalWidth();
  return *cache_->natural;
}

qreal ThemeText::computeNaturalWidth() const {
  const QFontMetricsF fm(font());
  // Rounded up so that converting to int later does not lose a fraction and force an elision.
  if (style_.tabular) return std::ceil(tabularWidth(fm));
  // A layout without wrapping gives the width of the longest hard line.
  QTextLayout layout(drawn_, font());
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  option.setTextDirection(Qt::LeftToRight);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal w = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // Wide enough that the line width itself does not limit the measurement.
    line.setLineWidth(1e6);
    w = std::max(w, line.naturalTextWidth());
  }
  layout.endLayout();
  return std::ceil(w);
}

// Returns the kept result for exactly this width or computes it, dropping the oldest entry once
// four are held. The reference is valid until the next call that adds an entry or until forget(),
// because both move or destroy the elements.
const ThemeText::Laid& ThemeText::layoutFor(qreal width) const {
  auto& kept = cache_->laid;
  for (const auto& [w, laid] : kept)
    if (w == width) return laid;
  if (kept.size() >= 4) kept.erase(kept.begin());
  kept.emplace_back(width, computeLayout(width));
  return kept.back().second;
}

ThemeText::Laid ThemeText::computeLayout(qreal width) const {
  Laid laid;
  const QFontMetricsF fm(font());
  if (singleLine()) {
    Laid::Line line;
    line.ascent = fm.ascent();
    // With neverShrink_ the full text is kept even when it is wider than the widget.
    if (neverShrink_ || naturalWidth() <= width) {
      line.text = drawn_;
      // Set just for the uncut text: an elided one is drawn as an ordinary shaped line, without
      // digit cells.
      laid.tabular = style_.tabular;
    } else {
      line.text = elide_ == Elide::middle ? elideMiddle(drawn_, fm, width) : elideEnd(drawn_, fm, width);
      laid.elided = line.text != drawn_;
    }
    if (line.text.isEmpty()) line.text = QString();
    laid.lines.push_back(line);
    laid.height = std::ceil(fm.height());
    return laid;
  }
  QTextLayout layout(drawn_, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setTextDirection(Qt::LeftToRight);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal y = 0;
  int count = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
    ++count;
    Laid::Line out;
    out.index = line.lineNumber();
    out.position = line.position();
    out.ascent = line.ascent();
    const int end = line.textStart() + line.textLength();
    // On the last permitted line with text left over, everything from that line's start is elided
    // to one line. With a limit of 2 and a second line starting at character 30 of 80, characters
    // 30 to 79 are cut to fit. The line's height is already in y.
    if (maxLines_ > 0 && count == maxLines_ && end < drawn_.size()) {
      out.text = elideEnd(drawn_.mid(line.textStart()), fm, width);
      laid.elided = true;
      laid.lines.push_back(out);
      break;
    }
    laid.lines.push_back(out);
  }
  layout.endLayout();
  // If the lines add up to no height, the text still takes the height of one line.
  laid.height = std::ceil(y > 0 ? y : fm.height());
  return laid;
}

bool ThemeText::elided() const { return layoutFor(width()).elided; }

qreal ThemeText::firstBaseline() const {
  const Laid laid = layoutFor(width());
  // With no lines the font's ascent stands in, so callers can align to it regardless.
  return laid.lines.empty() ? QFontMetricsF(font()).ascent() : laid.lines.front().position.y() + laid.lines.front().ascent;
}

int ThemeText::heightForWidth(int width) const { return int(layoutFor(width).height); }

QSize ThemeText::sizeHint() const {
  const int w = int(naturalWidth());
  return QSize(w, int(layoutFor(w).height));
}

QSize ThemeText::minimumSizeHint() const {
  if (neverShrink_) return sizeHint();
  if (!cache_->minimum) {
    const QFontMetricsF fm(font());
    // Wrapping text may narrow to one character; a one-line text to its ellipsis.
    const int w = int(std::ceil(fm.horizontalAdvance(QStringLiteral("W") + ellipsis)));
    // A text narrower than "W" with an ellipsis keeps its natural width as the minimum, so the
    // minimum never exceeds what it needs.
    cache_->minimum = QSize(std::min(w, int(naturalWidth())), int(layoutFor(w).height));
  }
  return *cache_->minimum;
}

void ThemeText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (opaque_) p.fillRect(rect(), Theme::instance().color(ColorName::paper));
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(font());
  p.setPen(penColor());
  const QFontMetricsF fm(font());
  // Held by reference for the rest of the paint, so nothing below may call layoutFor() or
  // forget().
  const Laid& laid = layoutFor(width());
  if (singleLine()) {
    const auto& line = laid.lines.front();
    const qreal baseline = fm.ascent();
    if (!laid.tabular) {
      // Shaped once per text, not on every paint.
      auto& single = cache_->single;
      // Comparing the text is enough here, since font and style changes drop the layout through
      // forget().
      if (!single || single->text() != line.text) {
        single = std::make_unique<QTextLayout>(line.text, font());
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        option.setTextDirection(Qt::LeftToRight);
        single->setTextOption(option);
        single->beginLayout();
        QTextLine l = single->createLine();
        if (l.isValid()) {
          l.setLineWidth(1e6);
          l.setPosition(QPointF(0, 0));
        }
        single->endLayout();
      }
      if (single->lineCount() == 0) return;
      const QTextLine l = single->lineAt(0);
      // The lower bound of 0 keeps a text wider than the widget at the left edge, so its start
      // stays visible.
      const qreal x = centered_ ? std::max<qreal>(0, (width() - l.naturalTextWidth()) / 2) : 0;
      // Subtracting the line's own ascent puts its baseline at the font's ascent, even if a
      // fallback font makes the line taller.
      l.draw(&p, QPointF(x, baseline - l.ascent()));
      return;
    }
    qreal x = centered_ ? std::max<qreal>(0, (width() - tabularWidth(fm)) / 2) : 0;
    // The same cell rule as in tabularWidth(); if the two differed, centring and the size hint
    // would no longer match what is drawn.
    qreal cell = 0;
    for (char d = '0'; d <= '9'; ++d) cell = std::max(cell, fm.horizontalAdvance(QChar(d)));
    QString run;
    // Draws the pending non-digits and moves x past them, so it must run before each digit and
    // once at the end.
    auto flush = [&] {
      if (run.isEmpty()) return;
      p.drawText(QPointF(x, baseline), run);
      x += fm.horizontalAdvance(run);
      run.clear();
    };
    for (QChar c : line.text) {
      if (c >= QChar('0') && c <= QChar('9')) {
        flush();
        // Centres the digit in its cell: one 5 wide in a cell of 8 starts 1.5 in.
        p.drawText(QPointF(x + (cell - fm.horizontalAdvance(c)) / 2, baseline), QString(c));
        x += cell + style_.tracking;
      } else {
        run += c;
      }
    }
    flush();
    return;
  }
  if (!cache_->painted || cache_->paintedWidth != width()) {
    auto layout = std::make_unique<QTextLayout>(drawn_, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    // Whole lines are centred by the layout itself; an elided line is not drawn from it and is
    // centred by hand below.
    if (centered_) option.setAlignment(Qt::AlignHCenter);
    layout->setTextOption(option);
    layout->beginLayout();
    qreal y = 0;
    // lineCount() already includes the line just created. With two kept lines the loop stops on
    // creating a third, which gets neither width nor position.
    for (QTextLine line = layout->createLine(); line.isValid() && std::size_t(layout->lineCount()) <= laid.lines.size();
         line = layout->createLine()) {
      line.setLineWidth(width());
      line.setPosition(QPointF(0, y));
      y += line.height();
    }
    layout->endLayout();
    cache_->painted = std::move(layout);
    cache_->paintedWidth = width();
  }
  std::vector<QTextLine> lines;
  // The bound leaves out that surplus line.
  for (int i = 0; i < cache_->painted->lineCount() && lines.size() < laid.lines.size(); ++i)
    lines.push_back(cache_->painted->lineAt(i));
  for (std::size_t i = 0; i < laid.lines.size() && i < lines.size(); ++i) {
    const auto& l = laid.lines[i];
    if (!l.text.isEmpty()) {
      qreal x = centered_ ? std::max<qreal>(0, (width() - fm.horizontalAdvance(l.text)) / 2) : 0;
      // Drawn from its string at the baseline computeLayout() recorded, in place of the layout's
      // uncut line.
      p.drawText(QPointF(x, l.position.y() + l.ascent), l.text);
    } else {
      // The origin is enough, because each line carries its own position within the layout.
      lines[i].draw(&p, QPointF(0, 0));
    }
  }
}

}  // namespace qx
