/*
 * Derives the first-run window's texts, permission cards and pairing area from the model's current
 * permissions and pairing stage, changing nothing. Cards and pairing area read the same two
 * inputs, so they must agree: while a code or question is on show the cards shrink, and while
 * screen permission is missing both point to it first. Callers ask again after the model changes.
 */
#include "host/core/views/FirstRunPresentation.hpp"

#include "host/core/views/PanelPresentation.hpp"

namespace qx {

namespace {
using Kind = HostModel::PairingStage::Kind;
// Expired counts as rest because the prompt is back on show; paired does not, since its result is
// still displayed.
bool atRest(Kind k) { return k == Kind::idle || k == Kind::expired; }
}  // namespace

StateChipLook stateChip(std::optional<Permission> state) {
  // No state means that the permission cannot be read, as with the local network card, so the chip
  // makes no claim about it.
  if (!state) return {keyed("Allow when macOS asks"), "info.circle", ColorName::inkMuted};
  switch (*state) {
    case Permission::allowed: return {keyed("Allowed"), "checkmark.circle.fill", ColorName::goodInk};
    case Permission::notYet: return {keyed("Not yet"), "exclamationmark.circle.fill", ColorName::dangerInk};
    case Permission::testMode: return {keyed("Not needed in test mode"), "flask", ColorName::inkMuted};
  }
  return {};
}

bool screenFirst(const HostModel& model) {
  // Test mode is not notYet, so it never holds pairing back here.
  return model.screenPermission() == Permission::notYet && atRest(model.pairingStage().kind);
}

FirstRunHeader firstRunHeader(const HostModel& model) {
  const std::string& host = model.build().hostAppName();
  return FirstRunHeader{named("%@ lets your own devices use this Mac.", host),
                        keyed("Only devices you let in here can reach it, and only from your home network."),
                        keyed("It lives in the menu bar at the top of the screen. Click the pointer to see who is in."),
                        host,
                        keyed("On your Wi-Fi \u00B7 encrypted"),
                        keyed("Allow in System Settings")};
}

std::vector<PermissionCardLook> permissionCards(const HostModel& model) {
  const auto stage = model.pairingStage().kind;
  const bool rest = atRest(stage);
  const bool screenMissing = model.screenPermission() == Permission::notYet;
  struct Spec {
    const char* icon;
    Panes::Pane pane;
    const char* why;
    std::optional<Permission> state;
    bool compact;
    bool primary;
    const char* name;
  };
  // The order here is the order of the cards. Idle with screen and input both notYet: the screen
  // card is full and primary, accessibility is compact with a button, and local network is compact
  // without one. Once screen is allowed, all three are full at rest.
  const Spec specs[] = {
      {"rectangle.on.rectangle", Panes::Pane::screen, "So your devices can see this screen.", model.screenPermission(),
       !rest, screenMissing && (stage == Kind::idle || stage == Kind::expired || stage == Kind::paired), "screen"},
      {"cursorarrow.click.2", Panes::Pane::accessibility, "So your devices can click and type here.",
       model.inputPermission(), !rest || screenMissing, false, "accessibility"},
      {"network", Panes::Pane::localNetwork, "So your devices can find this Mac. If macOS asks, choose Allow.",
       std::nullopt, !rest || screenMissing, false, "local-network"},
  };
  std::vector<PermissionCardLook> out;
  for (const auto& s : specs) {
    PermissionCardLook c;
    c.icon = s.icon;
    c.pane = paneName(s.pane);
    c.target = s.pane;
    c.why = keyed(s.why);
    c.state = s.state;
    c.compact = s.compact;
    c.primary = s.primary;
    c.chip = stateChip(s.state);
    c.path = Panes::systemSettingsName() + " \u203A " + Panes::privacySecurityName() + " \u203A " + c.pane;
    // An unreadable state counts as actionable, since only the user can check it in System
    // Settings.
    const bool actionable = !s.state || *s.state == Permission::notYet;
    if (!c.compact) {
      if (s.state && *s.state == Permission::notYet)
        c.hint = named("Not in the list? Click + and choose %@.", model.build().hostAppName());
      else if (!s.state)
        c.hint = keyed("macOS does not tell apps whether this is allowed. If your devices cannot find this Mac, check it here.");
      c.fullButton = actionable;
      c.buttonText = keyed("Open System Settings");
    } else {
      // A card can be compact and primary at once, when a device has just paired and screen
      // permission is missing; it then gets no compact button.
      c.compactButton = s.state && *s.state == Permission::notYet && !c.primary;
      c.buttonText = named("Open %@", c.pane);
    }
    // Built from the fixed name, not the pane's displayed name, so lookups by object name do not
    // depend on the wording.
    c.objectName = std::string("open-") + s.name;
    out.push_back(std::move(c));
  }
  return out;
}

// The three labels are set before the switch, so every kind carries them. Asking, showing and
// paired return from inside it; only idle and expired go on to the prompt.
PairingArea pairingArea(const HostModel& model) {
  PairingArea a;
  const auto stage = model.pairingStage();
  a.openSettings = keyed("Open System Settings");
  a.done = keyed("Done");
  a.later = keyed("Later");
  switch (stage.kind) {
    case Kind::asking:
      a.kind = PairingArea::Kind::question;
      a.name = stage.name;
      // The request is checked apart from the stage, so requestID keeps its initial value when
      // there is none.
      if (model.pairingRequest()) a.requestID = model.pairingRequest()->id;
      return a;
    case Kind::showing:
      a.kind = PairingArea::Kind::code;
      return a;
    case Kind::paired:
      a.kind = PairingArea::Kind::paired;
      a.pairedTitle = named("%@ can now use this Mac.", stage.name);
      // Only a missing screen permission replaces the ready sentence; input is then added to the
      // same request if it is missing too.
      if (model.screenPermission() == Permission::notYet) {
        const std::string screen = Panes::screenRecordingName();
        if (model.inputPermission() == Permission::notYet) {
          a.screenSentence = named2("Allow %@ and %@ so it can see and use this screen.", screen, Panes::accessibilityName());
        } else {
          a.screenSentence = named("Allow %@ so it can see this screen.", screen);
        }
      } else {
        a.readySentence = keyed("Connect from it, any time. Who is in shows in the menu bar.");
      }
      return a;
    case Kind::idle:
    case Kind::expired:
      break;
  }
  a.kind = PairingArea::Kind::prompt;
  const bool first = screenFirst(model);
  // Expiry wins over a missing screen permission in the text, but first still applies below: with
  // both, the prompt says the code expired and the pair button is not filled.
  if (stage.kind == Kind::expired) {
    a.prompt = PairingArea::Prompt::expired;
    a.promptText = keyed("Code expired.");
  } else if (first) {
    a.prompt = PairingArea::Prompt::screenFirst;
    a.promptText = named("Allow %@ first, then let a device in.", Panes::screenRecordingName());
  } else {
    a.prompt = PairingArea::Prompt::getApp;
    a.promptText = named("Get %@ on the device you control from.", model.build().appName());
  }
  a.pairFilled = !first;
  a.pairText = keyed(stage.kind == Kind::expired ? "Show a new code" : "Let a new device in");
  a.pairSymbol = stage.kind == Kind::expired ? "arrow.clockwise" : "plus";
  return a;
}

}  // namespace qx
