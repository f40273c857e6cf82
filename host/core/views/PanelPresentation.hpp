#pragma once
// What the tray panel shows for a model state: the main section, the status and visitor blocks,
// the pairing code block, the devices list, the access tiles, the switches and the banners.
// Plain data; the widgets draw it and decide nothing themselves.
#include <optional>
#include <string>
#include <vector>

#include "host/core/HostModel.hpp"
#include "host/core/views/MarkLooks.hpp"
#include "host/core/views/ViewText.hpp"

namespace qx {

// Where dates are shown: the locale and the time zone, passed in.
struct DateContext {
  std::string locale = "en_US";
  std::string timeZone = "UTC";
};

enum class MainSection : std::uint8_t { off, pairingQuestion, visitor, connectQuestion, code, status };
MainSection mainSection(const HostModel& model);

struct OffBlock {
  ViewText title;
  ViewText detail;
};
OffBlock offBlock();

struct StatusBlock {
  ViewText title;
  RouteState route = RouteState::ready;
  ViewText routeText;
  int routeLines = 1;
  // "Connection check" (listen failed) or "Open System Settings" (a permission missing), outline h44.
  enum class Button : std::uint8_t { none, connectionCheck, openSettings };
  Button button = Button::none;
  ViewText buttonText;
  std::string buttonSymbol;
  std::optional<Panes::Pane> pane;
  bool codeExpiredNote = false;
  // "Let a new device in": outline at its own width when ready, a link when a permission is missing.
  enum class Pair : std::uint8_t { none, outline, link };
  Pair pair = Pair::none;
};
StatusBlock statusBlock(const HostModel& model);
// "Allow %@ first." and the others name a pane by these.
std::string paneName(Panes::Pane pane);

struct VisitorBlock {
  std::string deviceID;
  bool seal = false;
  ViewText since;
  ViewText title;
  RouteState route = RouteState::live;
  ViewText routeText;
  int routeLines = 1;
  std::optional<ViewText> pausedNote;
  std::optional<ViewText> screenWarning;
  ViewText openSettings;
  ViewText disconnect;
  ViewText pause;
  std::string pauseSymbol;
  std::optional<ViewText> more;
};
// For visitors[0]; the model must have a visitor.
VisitorBlock visitorBlock(const HostModel& model, const DateContext& dates);

struct CodeBlock {
  ViewText eyebrow;
  std::string code;  // empty without a code
  std::optional<std::string> link;
  ViewText instructions;
  ViewText getApp;
  ViewText copyLink;
  ViewText cancel;
};
CodeBlock codeBlock(const HostModel& model);
// The countdown with the reference time: the block's fixed now, else the clock's.
std::string countdownText(const HostModel& model, Date reference);

struct DeviceRow {
  std::string id;
  ViewText name;
  std::string symbol;
  std::optional<ViewText> status;
  ColorName statusColor = ColorName::inkMuted;
  ViewText removeName;  // the remove button's accessible name
  bool confirming = false;
  ViewText confirmation;
  ViewText cancel;
  ViewText remove;
  friend bool operator==(const DeviceRow&, const DeviceRow&) = default;
};
struct DevicesSection {
  ViewText eyebrow;
  std::optional<std::string> count;  // "· N", plain text, for 4 or more
  std::optional<ViewText> empty;     // "No devices yet."
  bool scrolls = false;
  std::vector<DeviceRow> rows;
};
DevicesSection devicesSection(const HostModel& model, const std::optional<std::string>& removing,
                              const DateContext& dates);
DeviceRow deviceRow(const HostModel& model, const PairedDevice& device, const std::optional<std::string>& removing,
                    const DateContext& dates);

struct PickerTile {
  HostModel::Access value = HostModel::Access::home;
  ViewText text;
  std::string objectName;
  bool selected = false;
  bool enabled = true;
};
struct Picker {
  ViewText eyebrow;
  std::vector<PickerTile> tiles;
  std::optional<ViewText> note;
};
Picker accessPicker(const HostModel& model);

struct SwitchLook {
  ViewText title;
  ViewText detail;
  std::string objectName;
};
SwitchLook askFirstSwitch();
SwitchLook keepAwakeSwitch();

struct Banners {
  std::optional<ViewText> update;
  ViewText updateButton;
  std::optional<ViewText> testMode;
  ViewText reassurance;
  ViewText connectionCheck;
  bool footerWarning = false;
  ViewText quit;
};
Banners banners(const HostModel& model);

struct PanelHeader {
  std::string appName;
  std::string macName;
};
PanelHeader panelHeader(const HostModel& model);

// The kebab-case name of a control, from its key ("Let a new device in" → "let-new-device-in").
std::string controlName(std::string_view key);

}  // namespace qx
