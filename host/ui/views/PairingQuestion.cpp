/*
 * Asks a yes or no question and hands the answer to a callback exactly as pressed: false from no_,
 * true from yes_. Both buttons go through press(), which lets one answer through. The view knows
 * nothing of the model or the request; whoever builds it binds those into the callback.
 */
#include "host/ui/views/PairingQuestion.hpp"

#include "host/core/views/PanelPresentation.hpp"
#include "host/ui/marks/Eyebrow.hpp"
#include "host/ui/theme/Symbol.hpp"
#include "host/ui/theme/ThemeButton.hpp"
#include "host/ui/views/ViewKit.hpp"

namespace qx {

QuestionView::QuestionView(const QuestionLook& look, Answer answer, QWidget* parent)
    : QWidget(parent), answer_(std::move(answer)) {
  auto* v = column(this, 12);
  auto* eyebrow = new Eyebrow(qs(look.eyebrow.plain), this);
  v->addWidget(eyebrow, 0, Qt::AlignLeft);
  question_ = makeText(look.question, TextStyle{19, Weight::semibold}, ColorName::ink, this);
  question_->setObjectName("question");
  v->addWidget(question_);
  // Both branches show the same note; only a warning gets the symbol beside it.
  if (look.warning) {
    auto* warn = new SymbolLabel(QString(), look.note, TextStyle{12.5, Weight::regular}, ColorName::inkMuted, this);
    // The shield in dangerInk, 8 before the warning, level with its first line.
    warn->symbol()->setName("exclamationmark.shield");
    warn->setSymbolColor(ColorName::dangerInk);
    v->addWidget(warn);
  } else {
    v->addWidget(makeText(look.note, TextStyle{12.5, Weight::regular}, ColorName::inkMuted, this));
  }
  auto* buttons = row(10);
  no_ = new ThemeButton(qs(look.no.plain), OutlineButtonStyle::make(44), QString(), this);
  yes_ = new ThemeButton(qs(look.yes.plain), FilledButtonStyle::make(ColorName::cobalt, 44), QString(), this);
  no_->setObjectName(qs(controlName(look.no.plain)));
  yes_->setObjectName(qs(controlName(look.yes.plain)));
  buttons->addWidget(no_);
  // The stretch gives the spare width to yes_, while no_ keeps its own.
  buttons->addWidget(yes_, 1);
  v->addLayout(buttons);
  connect(no_, &QAbstractButton::clicked, this, [this] { press(false); });
  connect(yes_, &QAbstractButton::clicked, this, [this] { press(true); });
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// The first press wins. answered_ is set and the buttons are disabled before the callback runs, so
// a press arriving during it is dropped. The callback comes last because it may lead to this view
// being replaced.
void QuestionView::press(bool allow) {
  if (answered_) return;
  answered_ = true;
  no_->setEnabled(false);
  yes_->setEnabled(false);
  if (answer_) answer_(allow);
}

}  // namespace qx
