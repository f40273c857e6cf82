#include "host/ui/views/ApprovalView.hpp"

#include "host/ui/drawings/AppGlyph.hpp"
#include "host/ui/views/PairingQuestion.hpp"
#include "host/ui/views/ViewKit.hpp"

namespace qx {

ApprovalView::ApprovalView(HostModel& model, std::function<void()> close, QWidget* parent)
    : QWidget(parent), model_(model), close_(std::move(close)) {
  setObjectName("approval");
  auto* v = column(this, 14, QMargins(22, 22, 22, 22));
  auto* header = row(8);
  header->addWidget(new AppGlyph(22, this));
  auto* name = new ThemeText(qs(model.build().hostAppName()), TextStyle{13, Weight::semibold}, ColorName::inkMuted, this);
  name->setMaxLines(1);
  header->addWidget(name, 1);
  v->addLayout(header);
  questionBox_ = new QWidget(this);
  column(questionBox_, 0);
  v->addWidget(questionBox_);
  v->addStretch(1);
  refresh();
}

void ApprovalView::rebuild() {
  clearLayout(questionBox_->layout());
  question_ = nullptr;
  auto done = [this] {
    if (close_) close_();
  };
  if (choice_.kind == ApprovalChoice::Kind::pairing) {
    const auto id = choice_.requestID;
    // The window closes after any press; the model sends the answer only for the request shown.
    question_ = new PairingQuestion(choice_.name, [this, id, done](bool allow) {
      model_.answerPairing(id, allow);
      done();
    }, questionBox_);
  } else if (choice_.kind == ApprovalChoice::Kind::connect) {
    const PairedDevice device = *choice_.device;
    question_ = new ConnectQuestion(choice_.name, [this, device, done](bool allow) {
      model_.answerConnect(device, allow);
      done();
    }, questionBox_);
  }
  if (question_) {
    questionBox_->layout()->addWidget(question_);
    question_->show();
  }
}

void ApprovalView::refresh() {
  const ApprovalChoice next = approvalChoice(model_);
  if (built_ && next == choice_) return;
  built_ = true;
  choice_ = next;
  rebuild();
  if (choice_.kind == ApprovalChoice::Kind::none && close_) close_();
}

}  // namespace qx
