#pragma once
// The connection check: one line per fact, keyed by identity, with a hairline between them.
#include <QWidget>

#include <string>
#include <vector>

#include "host/core/views/CheckPresentation.hpp"

namespace qx {

class CheckLine;

class HostCheckView : public QWidget {
  Q_OBJECT
 public:
  explicit HostCheckView(HostModel& model, QWidget* parent = nullptr);
  void refresh();
  const std::vector<CheckLine*>& lines() const { return lines_; }
  const std::vector<std::string>& identities() const { return ids_; }
  int dividerCount() const;

 private:
  HostModel& model_;
  QWidget* tile_;
  std::vector<CheckLine*> lines_;
  std::vector<QWidget*> dividers_;
  std::vector<std::string> ids_;
};

}  // namespace qx
