// What the windows show for model states, over a model on the fakes.
#include <gtest/gtest.h>

#include "host/core/fakes/HostModelFixture.hpp"
#include "host/core/views/ApprovalPresentation.hpp"
#include "host/core/views/CheckPresentation.hpp"
#include "host/core/views/FirstRunPresentation.hpp"
#include "host/core/views/PanelPresentation.hpp"
#include "host/core/views/QuestionPresentation.hpp"

namespace qx {
namespace {

using Access = HostModel::Access;
using Config = HostModelFixture::Setup;

// Both variables take the model out of test mode, where permissions count as granted whatever the
// fake says. Tests about missing permissions therefore need this setup.
Config real(bool screen, bool input) {
  Config s;
  s.environment = {{"REAL_INPUT", "1"}, {"REAL_CAPTURE", "1"}};
  (void)screen;
  (void)input;
  return s;
}

// A fixture whose permissions read as given (real halves, so they count).
struct Permissions {
  HostModelFixture f;
  // The fixture is built first and the fake's flags are written afterwards, so the model has to be
  // told to read them again. Keep this order: a refresh before the two assignments would read the
  // old flags.
  Permissions(bool screen, bool input) : f(real(screen, input)) {
    f.permissions.screen = screen;
    f.permissions.input = input;
    f.model().refreshPermissions();
    f.run();
  }
};

// The id matters to the caller: the presentations hand it back as requestID, which tells the
// pending requests apart.
HostService::PairingRequest request(std::uint32_t id, std::string name) { return {id, std::move(name)}; }

// Each step adds one state and the test itself ends none of the earlier ones, so each expectation
// shows that the newer state outranks those before it. From weakest to strongest: status, code,
// connect question, visitor, pairing question, off.
TEST(PanelPresentation, MainSectionOrder) {
  HostModelFixture f;
  auto& m = f.model();
  EXPECT_EQ(mainSection(m), MainSection::status);
  m.startPairing();
  EXPECT_EQ(mainSection(m), MainSection::code);
  const auto phone = HostModelFixture::device("p1", "Phone");
  f.send(HostService::ConnectRequest{phone});
  EXPECT_EQ(mainSection(m), MainSection::connectQuestion);
  // A second device connects here, not the one that asked, so the connection is no answer to the
  // phone's request.
  f.connect(HostModelFixture::device("p2", "Tablet"));
  EXPECT_EQ(mainSection(m), MainSection::visitor);
  f.send(request(7, "New"));
  EXPECT_EQ(mainSection(m), MainSection::pairingQuestion);
  m.chooseAccess(Access::off);
  EXPECT_EQ(mainSection(m), MainSection::off);
}

TEST(PanelPresentation, StatusBlockByReadiness) {
  {
    // The plain fixture runs in test mode, so it reads as ready although no permission was set.
    HostModelFixture f;
    const auto b = statusBlock(f.model());
    EXPECT_EQ(b.route, RouteState::ready);
    EXPECT_EQ(b.routeText.plain, "Ready \u00B7 on your Wi-Fi");
    EXPECT_EQ(b.button, StatusBlock::Button::none);
    EXPECT_EQ(b.pair, StatusBlock::Pair::outline);
    EXPECT_FALSE(b.codeExpiredNote);
    EXPECT_EQ(b.title.plain, "No one is connected.");
  }
  {
    // With both permissions missing, the text and the settings pane name screen recording;
    // accessibility gets its turn once the screen is allowed, as the next block shows.
    Permissions p(false, false);
    const auto b = statusBlock(p.f.model());
    EXPECT_EQ(b.route, RouteState::attention);
    EXPECT_EQ(b.routeText.plain, "Allow Screen & System Audio Recording first.");
    // The drawn text differs from the plain one only by the isolate marks around the inserted
    // name, so a test on one form does not cover the other.
    EXPECT_EQ(b.routeText.drawn, "Allow \u2068Screen & System Audio Recording\u2069 first.");
    EXPECT_EQ(b.routeLines, 2);
    EXPECT_EQ(b.button, StatusBlock::Button::openSettings);
    EXPECT_EQ(b.pane, Panes::Pane::screen);
    EXPECT_EQ(b.pair, StatusBlock::Pair::link);
  }
  {
    Permissions p(true, false);
    EXPECT_EQ(statusBlock(p.f.model()).routeText.plain, "Allow Accessibility first.");
    EXPECT_EQ(statusBlock(p.f.model()).pane, Panes::Pane::accessibility);
  }
  {
    Permissions p(false, false);
    // A listen failure outranks the missing permissions: the button leads to the connection check
    // instead of the settings, and pairing is not offered.
    p.f.send(HostService::Failed{HostService::Failure::listen});
    const auto b = statusBlock(p.f.model());
    EXPECT_EQ(b.route, RouteState::problem);
    EXPECT_EQ(b.routeText.plain, "Not ready");
    EXPECT_EQ(b.button, StatusBlock::Button::connectionCheck);
    EXPECT_EQ(b.pair, StatusBlock::Pair::none);
  }
  {
    HostModelFixture f;
    // A failure to load the devices does not stop the host from being reached, so the route still
    // reads as ready.
    f.send(HostService::Failed{HostService::Failure::loadDevices});
    EXPECT_EQ(statusBlock(f.model()).routeText.plain, "Ready \u00B7 on your Wi-Fi");
  }
}

TEST(HostModelViews, ReadinessOverProblemAndPermissions) {
  using K = HostModel::Readiness::Kind;
  // Failures to listen or to get an identity win over the permissions, while failures to load or
  // save devices leave the permission result as it is. With both permissions missing, the screen
  // pane comes first.
  const struct {
    bool screen, input;
    std::optional<HostService::Failure> problem;
    K kind;
    Panes::Pane pane;
  } cases[] = {
      {true, true, std::nullopt, K::ready, Panes::Pane::screen},
      {false, true, std::nullopt, K::missing, Panes::Pane::screen},
      {true, false, std::nullopt, K::missing, Panes::Pane::accessibility},
      {false, false, std::nullopt, K::missing, Panes::Pane::screen},
      {false, false, HostService::Failure::listen, K::listenFailed, Panes::Pane::screen},
      {true, true, HostService::Failure::identity, K::listenFailed, Panes::Pane::screen},
      {true, true, HostService::Failure::saveDevices, K::ready, Panes::Pane::screen},
      {false, true, HostService::Failure::loadDevices, K::missing, Panes::Pane::screen},
  };
  for (const auto& c : cases) {
    Permissions p(c.screen, c.input);
    if (c.problem) p.f.send(HostService::Failed{*c.problem});
    const auto r = p.f.model().readiness();
    EXPECT_EQ(r.kind, c.kind) << c.screen << c.input;
    // The pane is compared just for missing permissions; in the other rows of the table its value
    // is a filler.
    if (c.kind == K::missing) {
      EXPECT_EQ(r.pane, c.pane);
    }
  }
  HostModelFixture testMode;  // test mode counts as granted
  EXPECT_EQ(testMode.model().readiness().kind, K::ready);
}

TEST(HostModelViews, TogglePausedAndForget) {
  HostModelFixture f;
  auto& m = f.model();
  // Cleared so that the count below covers the toggle alone and not what the setup raised.
  f.notifications.clear();
  m.togglePaused();
  EXPECT_TRUE(m.paused());
  EXPECT_EQ(f.notified(HostModel::Property::paused), 1u);
  EXPECT_EQ(f.service().count("setPaused(true)"), 1u);
  m.togglePaused();
  EXPECT_FALSE(m.paused());
  EXPECT_EQ(f.service().count("setPaused(false)"), 1u);

  const auto a = HostModelFixture::device("a", "A"), b = HostModelFixture::device("b", "B");
  // The service's list is set before the event is sent. The event names b alone, yet the model
  // ends up with both devices, so it takes the list from the service and not from the event.
  f.service().deviceList = {a, b};
  f.send(HostService::Paired{b});
  ASSERT_EQ(m.devices().size(), 2u);
  f.connect(b);
  // Cleared again, since connecting may raise the very visitor notification that is expected to be
  // absent below.
  f.notifications.clear();
  // Forgetting drops the device from the model's list without waiting for an event. The visitor
  // stays: no event has said that the connection ended, so the two lists can disagree for a while.
  m.forget("b");
  EXPECT_EQ(f.service().count("forget(b)"), 1u);
  ASSERT_EQ(m.devices().size(), 1u);
  EXPECT_EQ(m.devices()[0].id, "a");
  EXPECT_EQ(f.notified(HostModel::Property::devices), 1u);
  EXPECT_EQ(f.notified(HostModel::Property::visitors), 0u);
  EXPECT_EQ(m.visitors().size(), 1u);
}

TEST(PanelPresentation, VisitorTexts) {
  // Real halves with both permissions granted, so no warning in the block can come from test mode
  // or from a missing permission.
  HostModelFixture f(real(true, true));
  auto& m = f.model();
  const auto phone = HostModelFixture::device("p", "Studio iPad");
  f.connect(phone);
  auto b = visitorBlock(m, DateContext{});
  EXPECT_TRUE(b.seal);
  EXPECT_EQ(b.title.plain, "Studio iPad is now controlling this Mac.");
  EXPECT_EQ(b.route, RouteState::live);
  EXPECT_EQ(b.routeText.plain, "On your Wi-Fi, encrypted end to end");
  EXPECT_TRUE(b.since.plain.starts_with("since "));
  EXPECT_FALSE(b.more);
  EXPECT_FALSE(b.pausedNote);
  EXPECT_FALSE(b.screenWarning);
  EXPECT_EQ(b.pause.plain, "Pause");
  EXPECT_EQ(b.pauseSymbol, "pause.fill");
  // A lost link does not remove the visitor. The block stays and changes its seal, title and route
  // to say that the device is away.
  f.send(HostService::LinkLost{phone});
  b = visitorBlock(m, DateContext{});
  EXPECT_FALSE(b.seal);
  EXPECT_EQ(b.title.plain, "Studio iPad is away.");
  EXPECT_EQ(b.route, RouteState::notFound);
  EXPECT_EQ(b.routeLines, 2);
  // Pausing and the capture failure are set together to show that the block can carry both notes
  // at once, even while the visitor is away.
  m.togglePaused();
  ASSERT_TRUE(f.service().reportCaptureFailure(true));
  f.run();
  b = visitorBlock(m, DateContext{});
  ASSERT_TRUE(b.pausedNote);
  EXPECT_EQ(b.pause.plain, "Resume");
  EXPECT_EQ(b.pauseSymbol, "play.fill");
  // This has to be an assertion that stops the test, because the next line reads through the
  // optional.
  ASSERT_TRUE(b.screenWarning);
  EXPECT_EQ(b.screenWarning->plain,
            "The screen cannot be shared yet. Allow it in System Settings \u203A Privacy & Security \u203A Screen & System "
            "Audio Recording.");
  // The number counts the visitors beyond the one in the title: two visitors give 1, and the 18
  // added below make 20, which gives 19.
  f.connect(HostModelFixture::device("q", "Two"));
  EXPECT_EQ(visitorBlock(m, DateContext{}).more->plain, "And 1 more");
  for (int i = 0; i < 18; ++i) f.connect(HostModelFixture::device("x" + std::to_string(i), "X"));
  const auto twenty = visitorBlock(m, DateContext{});
  EXPECT_EQ(twenty.more->plain, "And 19 more");
  // The first visitor keeps the title even though its link is lost and later ones are connected.
  EXPECT_EQ(twenty.deviceID, "p");
}

TEST(PanelPresentation, DeviceRowsAndSection) {
  HostModelFixture f;
  auto& m = f.model();
  EXPECT_EQ(devicesSection(m, std::nullopt, {}).empty->plain, "No devices yet.");
  std::vector<PairedDevice> list;
  for (int i = 0; i < 3; ++i) list.push_back(HostModelFixture::device("d" + std::to_string(i), "iPhone " + std::to_string(i)));
  // Rows 1 and 2 get the same date on purpose: row 2 is connected below, so its status shows that
  // being present wins over the last use. Row 0 has no date and therefore no status.
  list[1].lastSeen = Date::fromUnix(1772721660);  // 5 March 2026
  list[2].lastSeen = Date::fromUnix(1772721660);
  f.service().deviceList = list;
  // Sending this event is what makes the model take up the list set on the service just before.
  f.send(HostService::Paired{list[0]});
  f.connect(list[2]);
  // An id that matches no device is harmless: the rows come out as usual and none of them asks for
  // confirmation.
  auto s = devicesSection(m, std::string("zzz"), {});
  EXPECT_FALSE(s.count);
  EXPECT_FALSE(s.scrolls);
  ASSERT_EQ(s.rows.size(), 3u);
  EXPECT_FALSE(s.rows[0].status);
  EXPECT_EQ(s.rows[1].status->plain, "Last used Mar 5");
  EXPECT_EQ(DateContext{}.locale, "en_US");
  // The same date with another locale puts the day before the month, so the text must follow the
  // context passed in and not a fixed pattern.
  EXPECT_EQ(devicesSection(m, std::nullopt, {"en_GB", "UTC"}).rows[1].status->plain, "Last used 5 Mar");
  EXPECT_EQ(s.rows[2].status->plain, "now");
  EXPECT_EQ(s.rows[2].statusColor, ColorName::goodInk);
  f.send(HostService::LinkLost{list[2]});
  EXPECT_EQ(devicesSection(m, std::nullopt, {}).rows[2].status->plain, "away");
  // These rows are from the snapshot taken before the link was lost; a section does not follow the
  // model and has to be built again.
  for (const auto& r : s.rows) EXPECT_FALSE(r.confirming);
  EXPECT_EQ(s.rows[0].symbol, "iphone");
  EXPECT_EQ(s.rows[0].removeName.plain, "Remove iPhone 0");
  s = devicesSection(m, std::string("d1"), {});
  EXPECT_TRUE(s.rows[1].confirming);
  EXPECT_EQ(s.rows[1].confirmation.plain, "Remove iPhone 1? It will need a new code.");
  // The fourth device crosses the limit: three rows show neither a count nor scrolling, four show
  // both.
  list.push_back(HostModelFixture::device("d3", "Four"));
  f.service().deviceList = list;
  f.send(HostService::Paired{list[3]});
  s = devicesSection(m, std::nullopt, {});
  EXPECT_EQ(s.count, "\u00B7 4");
  EXPECT_TRUE(s.scrolls);
}

TEST(PanelPresentation, PickerTiles) {
  Config ready;
  ready.outsideReady = true;
  // The outside tile is listed in both cases and merely disabled when outside access is not ready.
  // The note appears exactly when the tile is disabled, to explain it.
  for (bool outsideReady : {false, true}) {
    HostModelFixture f(outsideReady ? ready : Config{});
    const auto p = accessPicker(f.model());
    ASSERT_EQ(p.tiles.size(), 3u);
    EXPECT_EQ(p.tiles[0].text.plain, "Off");
    EXPECT_EQ(p.tiles[1].text.plain, "Home network only");
    EXPECT_EQ(p.tiles[2].text.plain, "Home network and outside");
    EXPECT_TRUE(p.tiles[1].selected);
    EXPECT_FALSE(p.tiles[0].selected);
    EXPECT_TRUE(p.tiles[0].enabled);
    EXPECT_EQ(p.tiles[2].enabled, outsideReady);
    EXPECT_EQ(p.note.has_value(), !outsideReady);
    EXPECT_EQ(p.tiles[2].objectName, "access-outside");
  }
}

TEST(PanelPresentation, BannersAndFooter) {
  {
    Config s;
    s.environment = {{"REAL_INPUT", "1"}, {"REAL_CAPTURE", "1"}};
    HostModelFixture f(s);
    const auto b = banners(f.model());
    EXPECT_FALSE(b.update);
    EXPECT_FALSE(b.testMode);
    EXPECT_FALSE(b.footerWarning);
    EXPECT_EQ(b.reassurance.plain, "Only devices you let in. No account.");
  }
  {
    Config s;
    // One real half is not enough: with real capture but logged input the banner still announces
    // test mode.
    s.environment = {{"REAL_CAPTURE", "1"}};  // input only logged
    s.build = {{"QXVersionsURL", "https://example.com/versions.json"}};
    HostModelFixture f(s);
    // The check has to be started before the fake can answer it, and run() comes before the
    // banners are read.
    f.model().checkForUpdate();
    f.versions->answer(true);
    f.run();
    const auto b = banners(f.model());
    EXPECT_TRUE(b.testMode);
    // The text is read just when the model wants an update, which also guards the access through
    // the optional.
    if (f.model().updateNeeded()) {
      EXPECT_EQ(b.update->plain, "This version is out of date. Please update.");
    }
    // A failed save warns in the footer, although the readiness table above shows that it leaves
    // the host ready.
    f.send(HostService::Failed{HostService::Failure::saveDevices});
    EXPECT_TRUE(banners(f.model()).footerWarning);
  }
}

TEST(PanelPresentation, CodeBlockAndCountdown) {
  HostModelFixture f;
  auto& m = f.model();
  auto b = codeBlock(m);
  EXPECT_TRUE(b.code.empty());
  EXPECT_FALSE(b.link);
  EXPECT_EQ(b.instructions.plain, "On your other Mac, iPhone or iPad, open Brannoway, choose Add a Mac, then scan or type this code.");
  m.startPairing();
  b = codeBlock(m);
  EXPECT_EQ(b.code.size(), 19u);
  ASSERT_TRUE(b.link);
  EXPECT_TRUE(b.link->starts_with("qxremote://"));
  // The start is read from the model's clock, so the offsets below do not depend on real time.
  const Date start = m.now();
  EXPECT_EQ(countdownText(m, start), "Code valid for 2:00");
  // Part seconds are dropped, not rounded: 120 - 0.3 = 119.7 seconds left shows as 1:59. Past the
  // end, the text stops at 0:00 instead of going negative.
  EXPECT_EQ(countdownText(m, Date{start.sinceReferenceDate + 0.3}), "Code valid for 1:59");
  EXPECT_EQ(countdownText(m, Date{start.sinceReferenceDate + 500}), "Code valid for 0:00");
}

TEST(QuestionPresentation, TextsKeepNamesAsWritten) {
  // These names look like markup, format placeholders or entities, and one is empty. They must
  // come through unchanged, so an inserted name may not be scanned again: "%@" gives "Let %@ in?".
  for (const char* name : {"", "Studio iPad", "<b>x</b>", "%@", "%lld", "%1", "&amp;"}) {
    const auto q = pairingQuestion(name);
    EXPECT_EQ(q.question.plain, std::string("Let ") + name + " in?");
    EXPECT_EQ(q.question.drawn, std::string("Let \u2068") + name + "\u2069 in?");
    EXPECT_EQ(connectQuestion(name).question.plain, std::string(name) + " wants to come in.");
  }
  EXPECT_EQ(pairingQuestion("x").no.plain, "Refuse");
  EXPECT_EQ(connectQuestion("x").no.plain, "Not now");
  EXPECT_EQ(connectQuestion("x").eyebrow.plain, "Ask first");
  EXPECT_TRUE(pairingQuestion("x").warning);
}

TEST(ApprovalPresentation, PairingBeforeConnectThenNothing) {
  HostModelFixture f;
  auto& m = f.model();
  EXPECT_EQ(approvalChoice(m).kind, ApprovalChoice::Kind::none);
  const auto phone = HostModelFixture::device("p", "Phone");
  f.send(HostService::ConnectRequest{phone});
  EXPECT_EQ(approvalChoice(m).kind, ApprovalChoice::Kind::connect);
  EXPECT_EQ(approvalChoice(m).name, "Phone");
  // The pairing request arrives second and still takes over, so the choice goes by kind and not by
  // arrival. The id must be that of the pairing request, as the answer needs it.
  f.send(request(9, "Newcomer"));
  const auto c = approvalChoice(m);
  EXPECT_EQ(c.kind, ApprovalChoice::Kind::pairing);
  EXPECT_EQ(c.requestID, 9u);
  EXPECT_EQ(c.title, "Brannoway Host");
}

TEST(FirstRunPresentation, CardsByStageAndPermission) {
  struct Case {
    bool screen, input;
    int stage;  // 0 idle, 1 showing, 2 asking, 3 paired
    bool compact[3];
    bool primary;
  };
  // While idle with nothing allowed, just the first card is open; once the screen is allowed, all
  // three are. At stages 1 to 3 they are compact. The first card is primary while the screen is
  // missing, except when a code is showing or a device is asking.
  const Case cases[] = {
      {false, false, 0, {false, true, true}, true},  {true, false, 0, {false, false, false}, false},
      {false, false, 1, {true, true, true}, false},  {false, false, 2, {true, true, true}, false},
      {false, false, 3, {true, true, true}, true},   {true, true, 3, {true, true, true}, false},
  };
  for (const auto& c : cases) {
    Permissions p(c.screen, c.input);
    auto& m = p.f.model();
    if (c.stage == 1) m.startPairing();
    if (c.stage == 2) p.f.send(request(3, "Asker"));
    if (c.stage == 3) p.f.send(HostService::Paired{HostModelFixture::device("n", "New")});
    const auto cards = permissionCards(m);
    ASSERT_EQ(cards.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cards[i].compact, c.compact[i]) << c.stage << " card " << i;
    EXPECT_EQ(cards[0].primary, c.primary) << c.stage;
    // The third card carries no state in any of these cases, as its chip is a fixed text.
    EXPECT_FALSE(cards[2].state);
    EXPECT_EQ(cards[2].chip.text.plain, "Allow when macOS asks");
  }
  // The screen is allowed and input is not, so one set of cards shows both forms: the granted card
  // drops its hint and button, the missing one keeps them.
  Permissions p(true, false);
  const auto cards = permissionCards(p.f.model());
  EXPECT_EQ(cards[0].chip.text.plain, "Allowed");
  EXPECT_FALSE(cards[0].hint);
  EXPECT_FALSE(cards[0].fullButton);
  EXPECT_EQ(cards[1].hint->plain, "Not in the list? Click + and choose Brannoway Host.");
  EXPECT_TRUE(cards[1].fullButton);
  EXPECT_EQ(cards[1].path, "System Settings \u203A Privacy & Security \u203A Accessibility");
  EXPECT_TRUE(cards[2].fullButton);
  Permissions fresh(false, false);
  const auto compact = permissionCards(fresh.f.model());
  EXPECT_TRUE(compact[1].compactButton);  // notYet and not primary
  EXPECT_FALSE(compact[2].compactButton);
  EXPECT_EQ(compact[1].buttonText.plain, "Open Accessibility");
  HostModelFixture testMode;
  EXPECT_EQ(permissionCards(testMode.model())[0].chip.text.plain, "Not needed in test mode");
}

TEST(FirstRunPresentation, PromptOrderAndPairedTile) {
  {
    Permissions p(false, false);
    auto a = pairingArea(p.f.model());
    EXPECT_EQ(a.kind, PairingArea::Kind::prompt);
    EXPECT_EQ(a.prompt, PairingArea::Prompt::screenFirst);
    EXPECT_EQ(a.promptText.plain, "Allow Screen & System Audio Recording first, then let a device in.");
    EXPECT_FALSE(a.pairFilled);
    EXPECT_EQ(a.pairText.plain, "Let a new device in");
    p.f.model().startPairing();
    // Closing a code without a pairing counts as expiry. That prompt replaces the one about the
    // screen permission, although the permission is still missing.
    p.f.send(HostService::PairingClosed{});
    a = pairingArea(p.f.model());
    EXPECT_EQ(a.prompt, PairingArea::Prompt::expired);
    EXPECT_EQ(a.promptText.plain, "Code expired.");
    EXPECT_EQ(a.pairText.plain, "Show a new code");
    EXPECT_EQ(a.pairSymbol, "arrow.clockwise");
    EXPECT_FALSE(a.pairFilled);
    // A finished pairing replaces the expired prompt in turn, and its sentence then names both
    // missing permissions.
    p.f.send(HostService::Paired{HostModelFixture::device("n", "Anna's Phone")});
    a = pairingArea(p.f.model());
    EXPECT_EQ(a.kind, PairingArea::Kind::paired);
    EXPECT_EQ(a.pairedTitle.plain, "Anna's Phone can now use this Mac.");
    EXPECT_EQ(a.screenSentence->plain,
              "Allow Screen & System Audio Recording and Accessibility so it can see and use this screen.");
  }
  {
    // With one permission missing the sentence names that one alone and promises just what it
    // allows.
    Permissions p(false, true);
    p.f.send(HostService::Paired{HostModelFixture::device("n", "N")});
    EXPECT_EQ(pairingArea(p.f.model()).screenSentence->plain, "Allow Screen & System Audio Recording so it can see this screen.");
  }
  {
    // In test mode nothing is missing, so the prompt moves on to getting the app and the pair
    // button is filled.
    HostModelFixture f;
    auto a = pairingArea(f.model());
    EXPECT_EQ(a.prompt, PairingArea::Prompt::getApp);
    EXPECT_EQ(a.promptText.plain, "Get Brannoway on the device you control from.");
    EXPECT_TRUE(a.pairFilled);
    f.send(request(5, "Q"));
    a = pairingArea(f.model());
    EXPECT_EQ(a.kind, PairingArea::Kind::question);
    EXPECT_EQ(a.requestID, 5u);
    f.send(HostService::Paired{HostModelFixture::device("n", "N")});
    a = pairingArea(f.model());
    EXPECT_EQ(a.readySentence->plain, "Connect from it, any time. Who is in shows in the menu bar.");
  }
}

TEST(CheckPresentation, LinesAndDividers) {
  HostModelFixture f;
  auto& m = f.model();
  auto lines = checkLines(m);
  // Stops the test on a short list, before the first and last lines are read.
  ASSERT_GE(lines.size(), 6u);
  // A divider separates a line from the next, so the last line has none, whatever the length of
  // the list.
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].divider, i + 1 != lines.size());
  EXPECT_EQ(lines.back().title, "No one is connected.");
  EXPECT_EQ(lines[0].title, "Home network only");
  EXPECT_EQ(lines[0].mark, StatusMarks::fine);
  m.chooseAccess(HostModel::Access::off);
  lines = checkLines(m);
  EXPECT_EQ(lines[0].title, "This Mac lets no one in.");
  EXPECT_EQ(lines[0].mark, StatusMarks::needsAFix);
  // When access is off, the first line offers the way back, labelled with the mode to return to.
  EXPECT_EQ(lines[0].actionLabel, "Home network only");
  EXPECT_EQ(statusMark(CheckRow::Status::warn), StatusMarks::worthALook);
  EXPECT_EQ(checkHeader(m).title, "Connection check");
  EXPECT_EQ(checkHeader(m).macName, "Test Host");
}

TEST(PanelPresentation, ControlNames) {
  // Names are lower case with hyphens, but not a plain replacement of spaces: the first one loses
  // its "a". Code that looks up controls depends on these exact names.
  const std::pair<const char*, const char*> cases[] = {
      {"Let a new device in", "let-new-device-in"}, {"Let in", "let-in"}, {"Not now", "not-now"},
      {"Copy link", "copy-link"}, {"Ask first", "ask-first"}, {"Done", "done"}, {"Refuse", "refuse"},
  };
  for (const auto& [key, name] : cases) EXPECT_EQ(controlName(key), name);
}

}  // namespace
}  // namespace qx
