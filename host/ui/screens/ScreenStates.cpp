/*
 * Lists named window states and builds a model put into one of them. Each state holds a window,
 * some flags, the names expected in it and a setup function. build() only stores the functions;
 * makeScreenModel() runs one later against a fresh HostModelFixture, through calls on the model
 * and events sent to it. The list is built once and shared, while each call makes a new model.
 */
#include "host/ui/screens/ScreenStates.hpp"

namespace qx {

namespace {

using W = ScreenState::Window;

PairedDevice device(const std::string& id, const std::string& name, std::optional<double> lastSeenUnix = {}) {
  PairedDevice d = HostModelFixture::device(id, name);
  if (lastSeenUnix) d.lastSeen = Date::fromUnix(*lastSeenUnix);
  return d;
}

// Gives the service n devices with ids from d0 upwards. The first five have fixed names, so i = 5
// becomes Device 6. Odd ones were last seen i days, of 86400 seconds each, before a fixed moment
// rather than the current time; even ones are given no time.
void devices(HostModelFixture& f, int n) {
  std::vector<PairedDevice> list;
  const char* names[] = {"Anna's iPhone", "Studio iPad", "Office iMac", "Kitchen MacBook Air", "Mac mini"};
  for (int i = 0; i < n; ++i)
    list.push_back(device("d" + std::to_string(i), i < 5 ? names[i] : "Device " + std::to_string(i + 1),
                          i % 2 ? std::optional<double>(1772721660.0 - 86400.0 * i) : std::nullopt));
  f.service().deviceList = list;
  // The list is in place before the event goes out. back() needs an element, so an empty list
  // sends nothing.
  if (!list.empty()) f.send(HostService::Paired{list.back()});
}

// A wide letter 500 times with no space to break at, which strains both width and wrapping.
const std::string longName(500, 'W');
// Right-to-left letters followed by digits, so one name runs in both directions.
const std::string rtlName = "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD 42";
// U+200D joins several code points into one drawn sign, so the name has fewer visible characters
// than code points.
const std::string emojiName = "\U0001F468\u200D\U0001F469\u200D\U0001F467 Family \U0001F1E9\U0001F1EA iPad \U0001F44B\U0001F3FD";

std::vector<ScreenState> build() {
  std::vector<ScreenState> s;
  // The returned pointer leads into s, and the next add() may move the elements, so it must be
  // used before then. Setups run after build() has returned, so they must not capture its locals
  // by reference.
  auto add = [&](std::string name, W w, std::function<void(HostModelFixture&)> setup, std::vector<std::string> present = {}) {
    ScreenState st;
    st.name = std::move(name);
    st.window = w;
    st.setup = std::move(setup);
    st.present = std::move(present);
    s.push_back(std::move(st));
    return &s.back();
  };
  add("panel-off", W::panel, [](HostModelFixture& f) { f.model().chooseAccess(HostModel::Access::off); }, {"access-off"});
  add("panel-ready", W::panel, [](HostModelFixture&) {}, {"let-new-device-in", "ask-first", "keep-awake", "quit"});
  {
    auto* st = add("panel-missing-expired", W::panel, [](HostModelFixture& f) {
      // A code is opened and closed at once, which gives the state after expiry without waiting
      // for it.
      f.model().startPairing();
      f.send(HostService::PairingClosed{});
    }, {"open-settings", "let-new-device-in"});
    st->realPermissions = true;
    st->screen = false;
    st->input = false;
  }
  add("panel-listen-failed", W::panel, [](HostModelFixture& f) { f.send(HostService::Failed{HostService::Failure::listen}); },
      {"status-connection-check"});
  add("panel-pairing-question", W::panel, [](HostModelFixture& f) { f.send(HostService::PairingRequest{7, "Studio iPad"}); },
      {"refuse", "let-in"});
  add("panel-code", W::panel, [](HostModelFixture& f) { f.model().startPairing(); }, {"copy-link", "cancel-code", "countdown"});
  {
    auto* st = add("panel-visitor-live", W::panel, [](HostModelFixture& f) {
      f.connect(device("v1", "Anna's iPhone"));
      f.connect(device("v2", "Studio iPad"));
      f.connect(device("v3", "Office iMac"));
      // This is a toggle, so a second call in the same setup would undo the pause.
      f.model().togglePaused();
      f.service().reportCaptureFailure(true);
      f.run();
    }, {"disconnect", "pause"});
    st->realPermissions = true;
  }
  add("panel-visitor-away", W::panel, [](HostModelFixture& f) {
    // The same device is connected and then lost, so the loss concerns a visitor the model has
    // already been told of.
    const auto d = device("v1", "Anna's iPhone");
    f.connect(d);
    f.send(HostService::LinkLost{d});
  }, {"disconnect"});
  add("panel-connect-question", W::panel, [](HostModelFixture& f) {
    f.send(HostService::ConnectRequest{device("c1", "Studio iPad")});
  }, {"not-now", "let-in"});
  add("panel-devices-0", W::panel, [](HostModelFixture&) {});
  add("panel-devices-3", W::panel, [](HostModelFixture& f) { devices(f, 3); }, {"remove-d0", "remove-d2"});
  // removing names d2, one of the devices d0 to d4 that this setup creates; the remove and
  // cancel-remove buttons belong to that question.
  add("panel-devices-5-confirm", W::panel, [](HostModelFixture& f) { devices(f, 5); }, {"remove", "cancel-remove"})->removing = "d2";
  add("panel-devices-50", W::panel, [](HostModelFixture& f) { devices(f, 50); });
  add("panel-devices-50-code", W::panel, [](HostModelFixture& f) {
    devices(f, 50);
    f.model().startPairing();
  }, {"copy-link", "cancel-code"});
  {
    auto* st = add("panel-banners", W::panel, [](HostModelFixture& f) {
      f.model().checkForUpdate();
      f.versions->answer(true);
      f.run();
      f.send(HostService::Failed{HostService::Failure::saveDevices});
    }, {"update", "connection-check"});
    st->testMode = true;
  }
  add("panel-long-name", W::panel, [](HostModelFixture& f) { f.send(HostService::PairingRequest{8, longName}); }, {"refuse", "let-in"});
  add("panel-rtl-name", W::panel, [](HostModelFixture& f) {
    f.connect(device("r", rtlName));
    // Zero devices empties the service's list and sends no event.
    devices(f, 0);
  }, {"disconnect"});
  add("panel-emoji-name", W::panel, [](HostModelFixture& f) { f.send(HostService::PairingRequest{9, emojiName}); }, {"let-in"});
  // First-run states differ by permission, so each one states screen and input. After pairing, for
  // example, open-settings is expected when both are missing, while with both granted only done is
  // listed.
  auto firstRun = [&](std::string name, bool screen, bool input, std::function<void(HostModelFixture&)> setup,
                      std::vector<std::string> present) {
    auto* st = add(std::move(name), W::firstRun, std::move(setup), std::move(present));
    st->realPermissions = true;
    st->screen = screen;
    st->input = input;
  };
  firstRun("first-run-fresh", false, false, [](HostModelFixture&) {}, {"open-screen", "let-new-device-in", "later"});
  firstRun("first-run-screen-allowed", true, false, [](HostModelFixture&) {}, {"open-accessibility", "let-new-device-in"});
  firstRun("first-run-showing", true, true, [](HostModelFixture& f) { f.model().startPairing(); }, {"copy-link"});
  firstRun("first-run-asking", true, true, [](HostModelFixture& f) { f.send(HostService::PairingRequest{3, "Anna's iPhone"}); },
           {"refuse", "let-in"});
  firstRun("first-run-paired-screen", false, false,
           [](HostModelFixture& f) { f.send(HostService::Paired{device("n", "Anna's iPhone")}); }, {"open-settings", "done"});
  firstRun("first-run-paired-ready", true, true,
           [](HostModelFixture& f) { f.send(HostService::Paired{device("n", "Anna's iPhone")}); }, {"done"});
  firstRun("first-run-expired", true, true, [](HostModelFixture& f) {
    f.model().startPairing();
    f.send(HostService::PairingClosed{});
  }, {"let-new-device-in"});
  add("approval-pairing", W::approval, [](HostModelFixture& f) { f.send(HostService::PairingRequest{4, "Studio iPad"}); },
      {"refuse", "let-in"});
  add("approval-connect", W::approval, [](HostModelFixture& f) { f.send(HostService::ConnectRequest{device("c", "Anna's iPhone")}); },
      {"not-now", "let-in"});
  add("approval-long-name", W::approval, [](HostModelFixture& f) { f.send(HostService::PairingRequest{5, longName}); },
      {"refuse", "let-in"});
  add("approval-rtl-name", W::approval, [](HostModelFixture& f) { f.send(HostService::PairingRequest{6, rtlName}); }, {"let-in"});
  add("approval-emoji-name", W::approval, [](HostModelFixture& f) { f.send(HostService::PairingRequest{6, emojiName}); }, {"let-in"});
  add("check-off", W::check, [](HostModelFixture& f) { f.model().chooseAccess(HostModel::Access::off); });
  add("check-fine", W::check, [](HostModelFixture&) {});
  {
    // Two failures, keep-awake off and both permissions missing put several problems into one
    // window.
    auto* st = add("check-problems", W::check, [](HostModelFixture& f) {
      f.send(HostService::Failed{HostService::Failure::listen});
      f.send(HostService::Failed{HostService::Failure::saveDevices});
      f.model().setKeepAwake(false);
    });
    st->realPermissions = true;
    st->screen = false;
    st->input = false;
  }
  add("tray-live", W::tray, [](HostModelFixture&) {});
  add("tray-idle", W::tray, [](HostModelFixture&) {});
  return s;
}

}  // namespace

// Built on the first call and never changed afterwards, so pointers into it, such as those from
// findScreenState(), stay valid until the program's statics are destroyed.
const std::vector<ScreenState>& screenStates() {
  static const std::vector<ScreenState> states = build();
  return states;
}

// Needs the exact name and gives null for an unknown one.
const ScreenState* findScreenState(const std::string& name) {
  for (const auto& s : screenStates())
    if (s.name == name) return &s;
  return nullptr;
}

std::unique_ptr<HostModelFixture> makeScreenModel(const ScreenState& state) {
  HostModelFixture::Setup setup;
  if (state.realPermissions) setup.environment = {{"REAL_INPUT", "1"}, {"REAL_CAPTURE", "1"}};
  else if (!state.testMode) setup.environment = {{"REAL_INPUT", "1"}, {"REAL_CAPTURE", "1"}};
  setup.outsideReady = state.outsideReady;
  setup.build = {{"QXVersionsURL", "https://example.com/versions.json"}, {"QXStoreURL", "https://example.com/store"}};
  auto f = std::make_unique<HostModelFixture>(setup);
  // The permissions are set before the model is told to refresh them, and run() comes before the
  // state's setup, so that the setup starts from a model with its permissions settled.
  f->permissions.screen = state.screen;
  f->permissions.input = state.input;
  f->model().refreshPermissions();
  f->run();
  state.setup(*f);
  // Lets the effects of the setup arrive before the caller receives the fixture, which it then
  // owns.
  f->run();
  return f;
}

}  // namespace qx
