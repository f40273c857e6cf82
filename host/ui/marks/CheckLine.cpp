/*
 * Lays out a status symbol beside a column of title, detail and button, and refills them in place.
 * The constructor creates the children empty and passes its arguments to set(), so first use and
 * later updates take the same path. The button's action is kept in run_, which set() replaces.
 */
#include "host/ui/marks/CheckLine.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "host/ui/theme/Keys.hpp"
#include "host/ui/theme/Symbol.hpp"
#include "host/ui/theme/ThemeButton.hpp"
#include "host/ui/theme/ThemeText.hpp"

namespace qx {

CheckLine::CheckLine(StatusMark status, const QString& title, const std::optional<QString>& detail,
                     std::optional<Action> action, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 10, 0, 10);
  row->setSpacing(10);
  symbol_ = new Symbol(QString(), 15, ColorName::goodInk, this);
  symbol_->setFrameWidth(20);
  symbol_->setFixedWidth(20);
  row->addWidget(symbol_, 0, Qt::AlignTop);
  column_ = new QVBoxLayout;
  column_->setSpacing(3);
  column_->setContentsMargins(0, 0, 0, 0);
  title_ = new ThemeText(QString(), TypeScale::checkTitle, ColorName::ink, this);
  detail_ = new ThemeText(QString(), TypeScale::checkDetail, ColorName::inkMuted, this);
  button_ = new ThemeButton(QString(), OutlineButtonStyle::make(30), QString(), this);
  column_->addWidget(title_);
  column_->addWidget(detail_);
  // This spacer must stay item 2 of the column, after title and detail: set() finds it by that
  // index and resizes it.
  column_->addSpacing(3);
  column_->addWidget(button_, 0, Qt::AlignLeft);
  row->addLayout(column_, 1);
  // Connected once; run_ is read at click time, so a new action needs no reconnecting. An action
  // with an empty run shows a button that does nothing.
  connect(button_, &QAbstractButton::clicked, this, [this] {
    if (run_) run_();
  });
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Lets the line's height follow its width, which wrapped text needs.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  set(status, title, detail, std::move(action));
}

void CheckLine::set(StatusMark status, const QString& title, const std::optional<QString>& detail, std::optional<Action> action) {
  symbol_->setName(QString::fromUtf8(status.symbol.data(), qsizetype(status.symbol.size())));
  symbol_->setColor(status.color);
  // The copy into std::string supplies the terminating zero that c_str() promises.
  symbol_->setAccessibleName(keyText(std::string(status.spokenKey).c_str()));
  title_->setText(title);
  detail_->setText(detail.value_or(QString()));
  // Only a missing detail hides the row; an empty string still counts as present.
  detail_->setVisible(detail.has_value());
  // The extra 3 above the button, on top of the column's spacing, only when it shows.
  column_->itemAt(2)->spacerItem()->changeSize(0, action ? 3 : 0);
  if (action) {
    button_->setLabel(action->title);
    run_ = std::move(action->run);
  } else {
    run_ = nullptr;
  }
  button_->setVisible(action.has_value());
  // A layout does not notice changeSize() on a spacer, so its cached sizes must be dropped by
  // hand.
  column_->invalidate();
  updateGeometry();
}

}  // namespace qx
