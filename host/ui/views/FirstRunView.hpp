#pragma once
// The welcome window's content: the brand pane, what the app does, where it lives, the three
// permissions and the way to let the first device in.
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "host/core/views/FirstRunPresentation.hpp"
#include "host/ui/views/PairingCodeBlock.hpp"

namespace qx {

class FirstRunView : public QWidget {
  Q_OBJECT
 public:
  FirstRunView(HostModel& model, std::optional<Date> now, std::function<void()> close, QrMaker qr, QWidget* parent = nullptr);
  void refresh();
  QWidget* pairingArea() const { return area_; }
  PairingArea::Kind areaKind() const { return areaLook_.kind; }

 private:
  void rebuildCards();
  void rebuildArea();
  std::string cardsKey() const;
  std::string areaKey() const;

  HostModel& model_;
  std::optional<Date> now_;
  std::function<void()> close_;
  QrMaker qr_;
  QWidget* cardsBox_;
  QWidget* areaBox_;
  QWidget* area_ = nullptr;
  PairingArea areaLook_;
  std::string cardsKey_;
  std::string areaKey_;
};

}  // namespace qx
