#pragma once
// The pairing code: selectable, hyphens drawn as spaces, spoken character by character. The one
// QLabel of the app, in plain text.
#include <QLabel>

namespace qx {

class CodeText : public QLabel {
  Q_OBJECT
 public:
  CodeText(const QString& code, double size, QWidget* parent = nullptr);
  void setCode(const QString& code);
  QString code() const { return code_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void applyColors();
  QString code_;
};

}  // namespace qx
