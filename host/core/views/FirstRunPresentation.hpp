#pragma once
// What the first-run window shows: its header texts, the three permission cards and the
// pairing area for the model's pairing stage.
#include <optional>
#include <string>
#include <vector>

#include "host/core/HostModel.hpp"
#include "host/core/views/Palette.hpp"
#include "host/core/views/ViewText.hpp"

namespace qx {

struct StateChipLook {
  ViewText text;
  std::string symbol;
  ColorName color = ColorName::inkMuted;
  friend bool operator==(const StateChipLook&, const StateChipLook&) = default;
};
StateChipLook stateChip(std::optional<Permission> state);

struct PermissionCardLook {
  std::string icon;
  std::string pane;  // the title, verbatim
  Panes::Pane target = Panes::Pane::screen;
  ViewText why;
  std::optional<Permission> state;
  bool compact = false;
  bool primary = false;
  StateChipLook chip;
  std::string path;               // full form: "System Settings › Privacy & Security › pane"
  std::optional<ViewText> hint;   // full form, notYet and absent only
  bool fullButton = false;        // "Open System Settings", filled when primary
  bool compactButton = false;     // "Open %@", outline h28
  ViewText buttonText;
  std::string objectName;
};

struct FirstRunHeader {
  ViewText title;
  ViewText subtitle;
  ViewText hint;
  std::string pointerName;  // the tray picture's accessible name
  ViewText badge;
  ViewText eyebrow;
};
FirstRunHeader firstRunHeader(const HostModel& model);

std::vector<PermissionCardLook> permissionCards(const HostModel& model);

struct PairingArea {
  enum class Kind : std::uint8_t { question, code, paired, prompt };
  Kind kind = Kind::prompt;
  // question
  std::string name;
  std::optional<std::uint32_t> requestID;
  // paired
  ViewText pairedTitle;
  std::optional<ViewText> screenSentence;  // with the filled "Open System Settings" and a link "Done"
  std::optional<ViewText> readySentence;   // with the filled "Done"
  ViewText openSettings;
  ViewText done;
  // prompt
  enum class Prompt : std::uint8_t { expired, screenFirst, getApp };
  Prompt prompt = Prompt::getApp;
  ViewText promptText;
  bool pairFilled = true;
  ViewText pairText;
  std::string pairSymbol;
  ViewText later;
};
PairingArea pairingArea(const HostModel& model);
// screenPermission is notYet and nothing is under way.
bool screenFirst(const HostModel& model);

}  // namespace qx
