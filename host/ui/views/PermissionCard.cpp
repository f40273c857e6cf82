/*
 * Shows one permission as a card with its icon, name and state chip, and where the look asks for
 * it a button that opens the matching settings pane. The look decides everything at construction,
 * including the full or compact form, and there is no refresh: a changed state needs a new card.
 * Both forms set title_ and chip_, may set button_, and share the wiring at the end. Much of the
 * arithmetic lines up symbols and text by font baseline, not by box.
 */
#include "host/ui/views/PermissionCard.hpp"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "host/ui/theme/Symbol.hpp"
#include "host/ui/theme/ThemeButton.hpp"
#include "host/ui/theme/TileFrame.hpp"
#include "host/ui/views/ViewKit.hpp"

namespace qx {

// Has no layout: sizeHint() and resizeEvent() place the symbol and the text by hand and must agree
// on the same numbers.
StateChip::StateChip(const StateChipLook& look, QWidget* parent) : QWidget(parent) {
  symbol_ = new Symbol(qs(look.symbol), 11, look.color, this);
  text_ = makeText(look.text, TextStyle{11, Weight::semibold}, look.color, this);
  text_->setNeverShrink(true);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(qs(look.text.plain));
}

QSize StateChip::sizeHint() const {
  const QSize t = text_->sizeHint();
  // Symbol 11, gap 6, then the text: a text 40 wide makes a chip 57 wide. The height never falls
  // below the symbol's.
  return QSize(11 + 6 + t.width(), std::max(11, t.height()));
}

void StateChip::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QSize t = text_->sizeHint();
  text_->setGeometry(17, 0, t.width(), t.height());
  // The middle of the capitals lies half a cap height above the baseline. With a baseline of 11
  // and capitals 8 high the centre is 7, and the symbol, 11 high, starts at 7 - 5.5 = 1.5, rounded
  // to 2.
  const qreal centre = text_->firstBaseline() - QFontMetricsF(text_->font()).capHeight() / 2;
  symbol_->setGeometry(0, int(std::lround(centre - 5.5)), 11, 11);
}

namespace {

// The chip in a column that drops it so its text's baseline is the title's first baseline.
QVBoxLayout* onBaselineOf(const ThemeText* title, StateChip* chip) {
  auto* column = new QVBoxLayout;
  // With the title's baseline at 14 and the chip's at 11, the chip drops by 3. A chip whose
  // baseline is the lower one is not raised, as the margin stops at 0. The sum counts from the top
  // of the row, so the title has to be aligned to the top as well.
  const int drop = int(std::lround(title->firstBaseline() - chip->text()->firstBaseline()));
  column->setContentsMargins(0, std::max(0, drop), 0, 0);
  column->setSpacing(0);
  column->addWidget(chip);
  column->addStretch(1);
  return column;
}

}  // namespace

PermissionCard::PermissionCard(const PermissionCardLook& look, UrlOpener& opener, QWidget* parent)
    : QWidget(parent), look_(look) {
  setAccessibleName(qs(look.pane));
  const Panes::Pane target = look.target;
  // Holds the opener by reference, so the opener must outlive the card; the target is copied.
  auto open = [&opener, target] { Panes::openSettings(target, opener); };
  if (!look.compact) {
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(12, 12, 12, 12);
    h->setSpacing(12);
    auto* icon = new Symbol(qs(look.icon), 17, ColorName::cobaltInk, this);
    icon->setFrameWidth(24);
    icon->setFixedSize(24, 24);
    h->addWidget(icon, 0, Qt::AlignTop);
    auto* col = new QVBoxLayout;
    col->setSpacing(4);
    auto* header = row(8);
    title_ = makeText(verbatim(look.pane), TextStyle{13.5, Weight::semibold}, ColorName::ink, this);
    header->addWidget(title_, 1, Qt::AlignTop);
    chip_ = new StateChip(look.chip, this);
    header->addLayout(onBaselineOf(title_, chip_));
    col->addLayout(header);
    col->addWidget(makeText(look.why, TextStyle{12.5, Weight::regular}, ColorName::ink, this));
    col->addWidget(makeText(verbatim(look.path), TextStyle{11.5, Weight::regular}, ColorName::inkMuted, this));
    if (look.hint) col->addWidget(makeText(*look.hint, TextStyle{11.5, Weight::regular}, ColorName::inkMuted, this));
    // Only the full form looks at fullButton; the compact form goes by compactButton.
    if (look.fullButton) {
      col->addSpacing(2);
      button_ = new ThemeButton(qs(look.buttonText.plain), PairButtonStyle::make(look.primary, 30), "gearshape", this);
      col->addWidget(button_, 0, Qt::AlignLeft);
    }
    h->addLayout(col, 1);
  } else {
    auto* col = column(this, 6, QMargins(12, 9, 12, 9));
    auto* header = row(10);
    auto* icon = new Symbol(qs(look.icon), 13, ColorName::cobaltInk, this);
    icon->setFrameWidth(20);
    icon->setFixedWidth(20);
    title_ = makeText(verbatim(look.pane), TextStyle{12.5, Weight::semibold}, ColorName::ink, this);
    title_->setMaxLines(1);
    title_->setElide(ThemeText::Elide::middle);
    // The symbol's box centred on the title's cap height, the chip on the title's baseline.
    const QFontMetricsF fm(title_->font());
    // Half of the symbol's 13 is 6.5. A baseline of 13 with capitals 9 high gives 13 - 4.5 - 6.5 =
    // 2 above the icon.
    const int iconTop = std::max(0, int(std::lround(title_->firstBaseline() - fm.capHeight() / 2 - 6.5)));
    icon->setFixedHeight(13);
    auto* iconColumn = new QVBoxLayout;
    iconColumn->setContentsMargins(0, iconTop, 0, 0);
    iconColumn->addWidget(icon);
    iconColumn->addStretch(1);
    header->addLayout(iconColumn);
    header->addWidget(title_, 1, Qt::AlignTop);
    header->addSpacing(8);
    chip_ = new StateChip(look.chip, this);
    header->addLayout(onBaselineOf(title_, chip_));
    col->addLayout(header);
    if (look.compactButton) {
      // The indent of 30 is the icon's 20 plus the header's spacing of 10, which puts the button
      // under the title.
      auto* b = row(0, QMargins(30, 0, 0, 0));
      button_ = new ThemeButton(qs(look.buttonText.plain), OutlineButtonStyle::make(28), "gearshape", this);
      b->addWidget(button_, 0, Qt::AlignLeft);
      b->addStretch(1);
      col->addLayout(b);
    }
  }
  // Either form may go without a button, so it is wired only if one was made.
  if (button_) {
    button_->setObjectName(qs(look.objectName));
    connect(button_, &QAbstractButton::clicked, this, open);
  }
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Wrapped text makes the height depend on the width, and the layout has to know that.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// A widget paints before its children, so the tile lies behind the texts and the button.
void PermissionCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  TileBackground::paint(p, rect(), false);
}

}  // namespace qx
