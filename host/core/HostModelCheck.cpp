// The connection check's rows and their texts.
#include "host/core/CheckRow.hpp"
#include "host/core/HostModel.hpp"
#include "host/core/Strings.hpp"

namespace qx {

namespace {
// Joins several lambdas into one visitor. A lambda for an exact type is preferred to the const
// auto& one, so a fact without its own lambda compiles and silently takes the fallback.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// clang 16 deduces no aggregate's template arguments without it.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
std::string flag(bool b) { return b ? "true" : "false"; }
// A missing number is written as "nil", which keeps it distinct from 0.
std::string optionalNumber(const std::optional<std::int64_t>& n) { return n ? std::to_string(*n) : "nil"; }
}  // namespace

std::string_view name(CheckRow::Status status) {
  switch (status) {
    case CheckRow::Status::ok:
      return "ok";
    case CheckRow::Status::warn:
      return "warn";
    case CheckRow::Status::fail:
      return "fail";
  }
  // Reached only by a value outside the enum.
  return "ok";
}

// Joins the fact's name with its values, so two facts of one kind with different values get
// different texts. Keep-awake on while on battery gives "keepAwake(on:true,pluggedIn:false)"; a
// fact without values gives its name alone.
std::string CheckRow::identityOf(const Fact& fact) {
  // Indexed by the variant's index, so the names must follow the order of the alternatives in
  // Fact. Reordering the variant without this table would still compile and give wrong names.
  static constexpr std::array<std::string_view, std::variant_size_v<Fact>> names{
      "screen",   "input",   "keepAwake", "visitors", "devicesFile", "sameWiFi", "picture",
      "accessOff", "accessHome", "accessOutside", "ready", "notReady", "localNetworkUnknown",
      "localNetworkDenied", "notFound", "connecting", "waitingForYes", "ended", "update", "rejected",
      "paused", "needsScreenRecording", "needsAccessibility", "locked", "displayAsleep"};
  const std::string base(names[fact.index()]);
  return std::visit(Overloaded{
                        [&](const fact::Screen& f) { return base + "(" + std::string(name(f.permission)) + ")"; },
                        [&](const fact::Input& f) { return base + "(" + std::string(name(f.permission)) + ")"; },
                        [&](const fact::KeepAwake& f) {
                          return base + "(on:" + flag(f.on) + ",pluggedIn:" + flag(f.pluggedIn) + ")";
                        },
                        [&](const fact::Visitors& f) { return base + "(" + std::to_string(f.count) + ")"; },
                        [&](const fact::DevicesFile& f) { return base + "(saving:" + flag(f.saving) + ")"; },
                        [&](const fact::SameWiFi& f) { return base + "(rttMs:" + optionalNumber(f.rttMs) + ")"; },
                        [&](const fact::Picture& f) {
                          return base + "(fps:" + std::to_string(f.fps) + ",latencyMs:" + optionalNumber(f.latencyMs) +
                                 ")";
                        },
                        [&](const auto&) { return base; },
                    },
                    fact);
}

// Builds the rows anew from the current state, in a fixed order. Access off takes one row in place
// of the two for access and readiness, so there are six rows when off and seven otherwise, plus
// one when the store has a problem. A property newly read here also belongs in checkRowsDependsOn,
// or views will miss its changes.
std::vector<CheckRow> HostModel::checkRows() const {
  using Status = CheckRow::Status;
  std::vector<CheckRow> rows;
  if (access_ == Access::off) {
    rows.push_back({Status::fail, fact::AccessOff{}});
  } else {
    rows.push_back({Status::ok, access_ == Access::home ? CheckRow::Fact(fact::AccessHome{})
                                                         : CheckRow::Fact(fact::AccessOutside{})});
    // Listening once does not mean listening now: a later listen failure makes it not ready.
    const bool ready = listening_ && !problem_;
    rows.push_back(ready ? CheckRow{Status::ok, fact::Ready{}} : CheckRow{Status::fail, fact::NotReady{}});
  }
  // Only saveDevices counts as a saving problem; any other store failure is shown as one of
  // reading.
  if (storeProblem_) rows.push_back({Status::fail, fact::DevicesFile{*storeProblem_ == Failure::saveDevices}});
  // Only notYet fails. Test mode counts as ok, because no permission is needed there.
  rows.push_back({screenPermission_ == Permission::notYet ? Status::fail : Status::ok, fact::Screen{screenPermission_}});
  rows.push_back({inputPermission_ == Permission::notYet ? Status::fail : Status::ok, fact::Input{inputPermission_}});
  // Stays at warn whatever the state, since the app cannot find out whether this is allowed.
  rows.push_back({Status::warn, fact::LocalNetworkUnknown{}});
  // Ok needs both the setting and external power, so an enabled setting on battery still warns.
  rows.push_back({keepAwake_ && pluggedIn_ ? Status::ok : Status::warn, fact::KeepAwake{keepAwake_, pluggedIn_}});
  // Counts visitors whose link is lost too, as they remain in the list until they disconnect.
  rows.push_back({Status::ok, fact::Visitors{static_cast<std::int64_t>(visitors_.size())}});
  return rows;
}

// Each fact that checkRows() produces has a title here; the others give an empty string. A new
// kind of row therefore needs its own lambda, or it appears without a title.
std::string CheckRow::title(const Fact& f) {
  using Strings::text;
  return std::visit(Overloaded{
                        [](const fact::Screen&) { return Panes::screenRecordingName(); },
                        [](const fact::Input&) { return Panes::accessibilityName(); },
                        [](const fact::KeepAwake& k) {
                          // The setting is looked at before the power: when it is off, being
                          // plugged in makes no difference to the text.
                          if (!k.on) return text("This Mac may sleep");
                          return k.pluggedIn ? text("Kept awake while plugged in")
                                             : text("On battery: this Mac may sleep");
                        },
                        [](const fact::Visitors& v) {
                          if (v.count == 0) return text("No one is connected.");
                          return Strings::format("Devices connected: %lld", {v.count});
                        },
                        [](const fact::DevicesFile& d) {
                          return d.saving ? text("Allowed devices cannot be saved")
                                          : text("Allowed devices cannot be read");
                        },
                        [](const fact::AccessOff&) { return text("This Mac lets no one in."); },
                        [](const fact::AccessHome&) { return text("Home network only"); },
                        [](const fact::AccessOutside&) { return text("Home network and outside"); },
                        [](const fact::Ready&) { return text("Ready on your Wi-Fi"); },
                        [](const fact::NotReady&) { return text("Not ready"); },
                        [](const fact::LocalNetworkUnknown&) { return Panes::localNetworkName(); },
                        [](const auto&) { return std::string(); },
                    },
                    f);
}

// Gives the explanation under a title, or nothing when the title says enough. The app's name is
// passed in because some texts tell the user to choose or reopen the app.
std::optional<std::string> CheckRow::detail(const Fact& f, std::string_view hostAppName) {
  using Strings::text;
  using Result = std::optional<std::string>;
  // Shared by the screen and input rows, whose explanations depend only on the permission.
  auto permission = [&](Permission p) -> Result {
    switch (p) {
      case Permission::allowed:
        return text("Allowed");
      case Permission::notYet:
        return Strings::format("Not yet. Not in the list? Click + and choose %@.", {hostAppName});
      case Permission::testMode:
        return text("Not needed in test mode");
    }
    return std::nullopt;
  };
  return std::visit(
      Overloaded{
          [&](const fact::Screen& s) { return permission(s.permission); },
          [&](const fact::Input& i) { return permission(i.permission); },
          [](const fact::KeepAwake& k) -> Result {
            // On battery with the setting on there is no detail, as the title already gives the
            // reason.
            if (k.on) return std::nullopt;
            return text("Then your devices cannot reach it. Turn on \u201CKeep this Mac awake while plugged in\u201D.");
          },
          [&](const fact::DevicesFile& d) -> Result {
            if (d.saving) return text("Devices you let in now are gone after a restart. Check the free space on this Mac.");
            return Strings::format("Devices you let in before cannot connect. Quit %@ and open it again.", {hostAppName});
          },
          [](const fact::AccessOff&) -> Result {
            return text("No device can reach this Mac until you choose Home network only.");
          },
          [&](const fact::NotReady&) -> Result {
            return Strings::format("No network port for connections. Quit %@ and open it again.", {hostAppName});
          },
          [](const fact::LocalNetworkUnknown&) -> Result {
            return text(
                "macOS does not tell apps whether this is allowed. If your devices cannot find this Mac, check it here.");
          },
          [](const auto&) -> Result { return std::nullopt; },
      },
      f);
}

// Returns a button only where the user can change something from here. The callbacks hold a plain
// pointer to the model, so an action must not be run after the model is destroyed.
std::optional<CheckRow::Action> CheckRow::action(const Fact& f, HostModel& model) {
  using Result = std::optional<Action>;
  HostModel* m = &model;
  // The pane is captured by value, because the callback runs long after this function has
  // returned.
  auto open = [m](Panes::Pane pane) -> Result {
    return Action{Strings::text("Open System Settings"), [m, pane] { Panes::openSettings(pane, m->urlOpener()); }};
  };
  return std::visit(Overloaded{
                        [&](const fact::Screen& s) -> Result {
                          // A permission that is allowed, or not needed in test mode, gets no
                          // button.
                          if (s.permission != Permission::notYet) return std::nullopt;
                          return open(Panes::Pane::screen);
                        },
                        [&](const fact::Input& i) -> Result {
                          if (i.permission != Permission::notYet) return std::nullopt;
                          return open(Panes::Pane::accessibility);
                        },
                        [&](const fact::LocalNetworkUnknown&) -> Result { return open(Panes::Pane::localNetwork); },
                        [&](const fact::KeepAwake& k) -> Result {
                          // With the setting already on, a warning can only come from running on
                          // battery, which no button can change.
                          if (k.on) return std::nullopt;
                          return Action{Strings::text("Turn on"), [m] { m->setKeepAwake(true); }};
                        },
                        [&](const fact::AccessOff&) -> Result {
                          // Goes through chooseAccess(), which applies home without asking the
                          // owner and also saves it.
                          return Action{Strings::text("Home network only"),
                                             [m] { m->chooseAccess(HostService::Access::home); }};
                        },
                        [](const auto&) -> Result { return std::nullopt; },
                    },
                    f);
}

}  // namespace qx
