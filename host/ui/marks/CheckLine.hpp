#pragma once
// One line of the connection check: a status symbol, a wrapping title, an optional detail and
// an optional outline button.
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <optional>

#include "host/core/views/MarkLooks.hpp"

namespace qx {

class Symbol;
class ThemeButton;
class ThemeText;

class CheckLine : public QWidget {
  Q_OBJECT
 public:
  struct Action {
    QString title;
    std::function<void()> run;
  };
  CheckLine(StatusMark status, const QString& title, const std::optional<QString>& detail,
            std::optional<Action> action, QWidget* parent = nullptr);
  void set(StatusMark status, const QString& title, const std::optional<QString>& detail, std::optional<Action> action);

  Symbol* symbol() const { return symbol_; }
  ThemeText* title() const { return title_; }
  ThemeText* detail() const { return detail_; }
  ThemeButton* button() const { return button_; }

 private:
  Symbol* symbol_;
  ThemeText* title_;
  ThemeText* detail_;
  ThemeButton* button_;
  QVBoxLayout* column_;
  std::function<void()> run_;
};

}  // namespace qx
