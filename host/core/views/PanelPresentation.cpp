/*
 * Turns the host model into the plain values the tray panel draws. mainSection picks the one block
 * that fills the main area, and the matching block function then supplies its texts, symbols and
 * button kinds; the devices list, access tiles, switches and banners are built independently of
 * that choice. Nothing is cached here, so a block is a snapshot and has to be built again after
 * the model changes. Time zone, locale and the countdown's reference time come in as arguments.
 */
#include "host/core/views/PanelPresentation.hpp"

#include <algorithm>
#include <cctype>

#include "host/core/Strings.hpp"
#include "host/core/views/Countdown.hpp"
#include "host/core/views/DateTexts.hpp"
#include "host/core/views/DeviceSymbol.hpp"

namespace qx {

// The order of the tests is the priority when several things are true at once. Access off hides
// everything else, and a pairing question comes before a current visitor: with a visitor connected
// and a pairing request waiting, the panel shows the question. A pairing code shows only when no
// one is connected or asking.
MainSection mainSection(const HostModel& model) {
  if (model.access() == HostModel::Access::off) return MainSection::off;
  if (model.pairingRequest()) return MainSection::pairingQuestion;
  if (!model.visitors().empty()) return MainSection::visitor;
  if (!model.connectRequests().empty()) return MainSection::connectQuestion;
  if (model.code()) return MainSection::code;
  return MainSection::status;
}

OffBlock offBlock() {
  return OffBlock{keyed("This Mac lets no one in."), keyed("No device can reach this Mac until you choose Home network only.")};
}

std::string paneName(Panes::Pane pane) {
  switch (pane) {
    case Panes::Pane::screen: return Panes::screenRecordingName();
    case Panes::Pane::accessibility: return Panes::accessibilityName();
    case Panes::Pane::localNetwork: return Panes::localNetworkName();
  }
  // Not reached for a named pane; it gives the function a result for a value outside the enum.
  return Panes::screenRecordingName();
}

// Each kind of readiness fills its own route line and returns. Fields a case leaves alone keep
// their defaults, which is how the widgets learn that a part is absent.
StatusBlock statusBlock(const HostModel& model) {
  StatusBlock b;
  b.title = keyed("No one is connected.");
  const auto readiness = model.readiness();
  switch (readiness.kind) {
    case HostModel::Readiness::Kind::listenFailed:
      b.route = RouteState::problem;
      b.routeText = keyed("Not ready");
      b.button = StatusBlock::Button::connectionCheck;
      b.buttonText = keyed("Connection check");
      b.buttonSymbol = "stethoscope";
      // Pair stays none and codeExpiredNote stays false here, so a failed listener offers the
      // connection check but no pairing.
      return b;
    case HostModel::Readiness::Kind::ready:
      b.route = RouteState::ready;
      b.routeText = keyed("Ready \u00B7 on your Wi-Fi");
      b.codeExpiredNote = model.codeExpired();
      b.pair = StatusBlock::Pair::outline;
      return b;
    case HostModel::Readiness::Kind::missing:
      b.route = RouteState::attention;
      // The pane's name is put into the sentence, while the pane itself travels in b.pane so the
      // button knows what to open.
      b.routeText = named("Allow %@ first.", paneName(readiness.pane));
      b.routeLines = 2;
      b.button = StatusBlock::Button::openSettings;
      b.buttonText = keyed("Open System Settings");
      b.buttonSymbol = "gearshape";
      b.pane = readiness.pane;
      b.codeExpiredNote = model.codeExpired();
      b.pair = StatusBlock::Pair::link;
      return b;
  }
  return b;
}

// Describes the first visitor only and counts the rest. The list must not be empty, because
// front() on an empty vector is undefined; mainSection returns visitor only when there is one.
VisitorBlock visitorBlock(const HostModel& model, const DateContext& dates) {
  const auto& v = model.visitors().front();
  const auto n = static_cast<std::int64_t>(model.visitors().size());
  VisitorBlock b;
  b.deviceID = v.device.id;
  b.seal = !v.linkLost;
  b.since = named("since %@", DateTexts::timeOfDay(v.since, dates.locale, dates.timeZone));
  // A lost link does not end the visit: the visitor stays in the list, loses the seal and gets the
  // grey dot, and Disconnect is still offered.
  if (v.linkLost) {
    b.title = named("%@ is away.", v.device.name);
    b.route = RouteState::notFound;
    b.routeText = keyed("It can come back without a new yes. Disconnect ends it.");
    b.routeLines = 2;
  } else {
    b.title = named("%@ is now controlling this Mac.", v.device.name);
    b.route = RouteState::live;
    b.routeText = keyed(v.atHome ? "On your Wi-Fi, encrypted end to end" : "Over the internet, encrypted end to end");
  }
  if (model.paused()) b.pausedNote = keyed("Paused. Nothing is sent and input is ignored until you resume.");
  if (model.captureFailed()) {
    const std::string path =
        Panes::systemSettingsName() + " \u203A " + Panes::privacySecurityName() + " \u203A " + Panes::screenRecordingName();
    b.screenWarning = named("The screen cannot be shared yet. Allow it in %@.", path);
  }
  b.openSettings = keyed("Open System Settings");
  b.disconnect = keyed("Disconnect");
  b.pause = keyed(model.paused() ? "Resume" : "Pause");
  b.pauseSymbol = model.paused() ? "play.fill" : "pause.fill";
  // The first visitor is already named in the title, so three visitors give "And 2 more" and a
  // single one gives no line.
  if (n >= 2) b.more = counted("And %lld more", n - 1);
  return b;
}

CodeBlock codeBlock(const HostModel& model) {
  CodeBlock b;
  b.eyebrow = keyed("Pairing code");
  // Without a code the block still gets its texts, with an empty code and no link.
  if (model.code()) {
    b.code = model.code()->code();
    b.link = model.code()->url();
  }
  const std::string& app = model.build().appName();
  b.instructions = named("On your other Mac, iPhone or iPad, open %@, choose Add a Mac, then scan or type this code.", app);
  b.getApp = named("Get %@ on the device you control from.", app);
  b.copyLink = keyed("Copy link");
  b.cancel = keyed("Cancel");
  return b;
}

// Without an expiry time the reference stands in for it, so the time left is zero.
std::string countdownText(const HostModel& model, Date reference) {
  const auto parts = Countdown::parts(model.codeExpires().value_or(reference), reference);
  return Strings::format(Countdown::key, {parts.minutes, std::string_view(parts.seconds)});
}

// Finds out whether the device is connected by its id, not its name, since two devices may share a
// name. A current visit takes precedence over the last use, and a device with neither has no
// status.
DeviceRow deviceRow(const HostModel& model, const PairedDevice& device, const std::optional<std::string>& removing,
                    const DateContext& dates) {
  DeviceRow row;
  row.id = device.id;
  row.name = verbatim(device.name);
  row.symbol = std::string(deviceSymbol(device.name));
  const auto& visitors = model.visitors();
  const auto found = std::find_if(visitors.begin(), visitors.end(),
                                  [&](const HostModel::Visitor& v) { return v.device.id == device.id; });
  if (found != visitors.end()) {
    row.status = keyed(found->linkLost ? "away" : "now");
    row.statusColor = found->linkLost ? ColorName::inkMuted : ColorName::goodInk;
  } else if (device.lastSeen) {
    row.status = named("Last used %@", DateTexts::dayMonth(*device.lastSeen, dates.locale, dates.timeZone));
  }
  row.removeName = named("Remove %@", device.name);
  // At most the device whose id equals removing asks for confirmation; with removing empty, no row
  // does. The confirmation texts are filled in either way.
  row.confirming = removing && *removing == device.id;
  row.confirmation = named("Remove %@? It will need a new code.", device.name);
  row.cancel = keyed("Cancel");
  row.remove = keyed("Remove");
  return row;
}

DevicesSection devicesSection(const HostModel& model, const std::optional<std::string>& removing,
                              const DateContext& dates) {
  DevicesSection s;
  s.eyebrow = keyed("Allowed devices");
  const auto& devices = model.devices();
  // An empty list returns before the count and the rows, so the empty sentence never appears
  // together with them.
  if (devices.empty()) {
    s.empty = keyed("No devices yet.");
    return s;
  }
  // Up to three devices are shown without a count or scrolling; from the fourth on both appear,
  // for example "· 4".
  if (devices.size() >= 4) {
    s.count = "\u00B7 " + std::to_string(devices.size());
    s.scrolls = true;
  }
  s.rows.reserve(devices.size());
  for (const auto& d : devices) s.rows.push_back(deviceRow(model, d, removing, dates));
  return s;
}

Picker accessPicker(const HostModel& model) {
  using Access = HostModel::Access;
  Picker p;
  p.eyebrow = keyed("Who can reach this Mac");
  const struct {
    const char* key;
    Access value;
    const char* name;
  } tiles[] = {{"Off", Access::off, "access-off"},
               {"Home network only", Access::home, "access-home"},
               {"Home network and outside", Access::outside, "access-outside"}};
  // Selection and enabling are decided separately: if the model's access is outside while outside
  // is not ready, that tile is both selected and disabled.
  for (const auto& t : tiles)
    p.tiles.push_back(PickerTile{t.value, keyed(t.key), t.name, model.access() == t.value,
                                 t.value != Access::outside || model.outsideReady()});
  if (!model.outsideReady()) p.note = keyed("Outside your home network: coming in a later update.");
  return p;
}

SwitchLook askFirstSwitch() {
  return SwitchLook{keyed("Ask first"), keyed("A new connection waits for your yes on this Mac."), "ask-first"};
}

SwitchLook keepAwakeSwitch() {
  return SwitchLook{keyed("Keep this Mac awake while plugged in"), keyed("So your devices can always reach it."), "keep-awake"};
}

Banners banners(const HostModel& model) {
  Banners b;
  if (model.updateNeeded()) b.update = keyed("This version is out of date. Please update.");
  b.updateButton = keyed("Update");
  if (model.dryRunCapture() || model.dryRunInput())
    b.testMode = keyed("Test mode: a practice screen, input is only written to the log.");
  b.reassurance = keyed("Only devices you let in. No account.");
  b.connectionCheck = keyed("Connection check");
  // Either problem alone is enough to raise the footer warning.
  b.footerWarning = model.problem().has_value() || model.storeProblem().has_value();
  b.quit = keyed("Quit");
  return b;
}

PanelHeader panelHeader(const HostModel& model) { return PanelHeader{model.build().hostAppName(), model.service().name()}; }

// Splits the key at every character that is not a letter or digit, lowercases the words, drops the
// articles and joins the rest with hyphens. "Open %@" gives "open", because the placeholder holds
// no letters. Keys that differ only in case, articles or punctuation get the same name.
std::string controlName(std::string_view key) {
  static constexpr std::string_view dropped[] = {"a", "an", "the"};
  std::string out, word;
  auto flush = [&] {
    // Runs of separators, such as a comma and a space, flush an empty word here and so add no
    // double hyphen.
    if (word.empty()) return;
    if (std::find(std::begin(dropped), std::end(dropped), word) == std::end(dropped)) {
      if (!out.empty()) out += '-';
      out += word;
    }
    word.clear();
  };
  for (char c : key) {
    // The casts to unsigned char are needed: a negative char, as in a UTF-8 sequence where char is
    // signed, is undefined input for isalnum and tolower.
    if (std::isalnum(static_cast<unsigned char>(c))) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else flush();
  }
  // The last word has no separator after it and would be lost without this.
  flush();
  return out;
}

}  // namespace qx
