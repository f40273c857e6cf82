#pragma once
// The floating question: the pending pairing request, else the first device waiting for a yes.
// Closes its window when it has nothing left to ask.
#include <QWidget>

#include <functional>

#include "host/core/views/ApprovalPresentation.hpp"

namespace qx {

class QuestionView;

class ApprovalView : public QWidget {
  Q_OBJECT
 public:
  ApprovalView(HostModel& model, std::function<void()> close, QWidget* parent = nullptr);
  // Re-reads the model; a different question replaces the shown one, none closes the window.
  void refresh();
  QuestionView* question() const { return question_; }
  const ApprovalChoice& choice() const { return choice_; }

 private:
  void rebuild();
  HostModel& model_;
  std::function<void()> close_;
  QWidget* questionBox_;
  QuestionView* question_ = nullptr;
  ApprovalChoice choice_;
  bool built_ = false;
};

}  // namespace qx
