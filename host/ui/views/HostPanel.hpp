#pragma once
// The tray panel: header, access tiles, the main section of the moment, the two switches, the
// devices and the footer. Follows the model; rebuilds only the main section, and only when
// another kind of section (or another question) takes its place.
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "host/core/views/PanelPresentation.hpp"
#include "host/ui/views/PairingCodeBlock.hpp"

namespace qx {

class AccessPicker;
class BannersFooter;
class DevicesView;
class ThemeToggle;
class ThemeText;

struct PanelActions {
  std::function<void()> openCheck;
  std::function<void()> quit;
};

class HostPanel : public QWidget {
  Q_OBJECT
 public:
  HostPanel(HostModel& model, std::optional<Date> now, PanelActions actions, QrMaker qr, DateContext dates,
            QWidget* parent = nullptr);
  // Re-reads the model after a change of property.
  void refresh(HostModel::Property property);
  void refreshAll();

  MainSection shownSection() const { return shown_; }
  QWidget* mainWidget() const { return main_; }
  DevicesView* devices() const { return devices_; }
  AccessPicker* picker() const { return picker_; }
  ThemeToggle* askFirst() const { return askFirst_; }
  ThemeToggle* keepAwake() const { return keepAwake_; }
  BannersFooter* footer() const { return footer_; }
  const std::optional<std::string>& removing() const { return removing_; }
  void setRemoving(std::optional<std::string> id);

 private:
  struct MainKey {
    MainSection section = MainSection::status;
    std::uint32_t request = 0;
    std::string device;
    friend bool operator==(const MainKey&, const MainKey&) = default;
  };
  MainKey mainKey() const;
  void rebuildMain();
  void refreshMain();

  HostModel& model_;
  std::optional<Date> now_;
  PanelActions actions_;
  QrMaker qr_;
  DateContext dates_;
  std::optional<std::string> removing_;
  AccessPicker* picker_;
  QWidget* mainBox_;
  QWidget* main_ = nullptr;
  MainKey key_;
  MainSection shown_ = MainSection::status;
  ThemeToggle* askFirst_;
  ThemeToggle* keepAwake_;
  DevicesView* devices_;
  BannersFooter* footer_;
  ThemeText* macName_;
};

}  // namespace qx
