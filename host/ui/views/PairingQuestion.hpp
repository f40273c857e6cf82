#pragma once
// "Let NAME in?" with Refuse and Let in. Built for one request: its answers go to that
// request only, and its buttons answer once.
#include <QWidget>

#include <functional>

#include "host/core/views/QuestionPresentation.hpp"

namespace qx {

class ThemeButton;
class ThemeText;

class QuestionView : public QWidget {
  Q_OBJECT
 public:
  using Answer = std::function<void(bool allow)>;
  QuestionView(const QuestionLook& look, Answer answer, QWidget* parent = nullptr);
  ThemeText* question() const { return question_; }
  ThemeButton* noButton() const { return no_; }
  ThemeButton* yesButton() const { return yes_; }
  bool answered() const { return answered_; }

 private:
  void press(bool allow);
  Answer answer_;
  ThemeText* question_;
  ThemeButton* no_;
  ThemeButton* yes_;
  bool answered_ = false;
};

class PairingQuestion : public QuestionView {
  Q_OBJECT
 public:
  PairingQuestion(const std::string& name, Answer answer, QWidget* parent = nullptr)
      : QuestionView(pairingQuestion(name), std::move(answer), parent) {}
};

class ConnectQuestion : public QuestionView {
  Q_OBJECT
 public:
  ConnectQuestion(const std::string& name, Answer answer, QWidget* parent = nullptr)
      : QuestionView(connectQuestion(name), std::move(answer), parent) {}
};

}  // namespace qx
