/*
 * Exercises the host model on a fixture whose fakes record what reaches the service, the
 * clipboard, the permission and lock readers and the owner's prompt. A test pushes a service event
 * or calls the model, then checks the model's state, the recorded calls and, where it matters, the
 * property notifications. Tests move time with advance(), so the timers of two seconds and one
 * minute fire at exact points. Work posted from a callback shows only after run(). Many
 * expectations count calls relative to a base, because creation and start have already made some.
 */
#include "host/core/HostModel.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "host/core/fakes/HostModelFixture.hpp"
#include "testing/ScratchDir.hpp"

namespace qx {
namespace {

using Property = HostModel::Property;
using Access = HostService::Access;
using Config = HostModelFixture::Setup;

Config realBoth() {
  Config s;
  s.environment = {{"REAL_INPUT", "1"}, {"REAL_CAPTURE", "1"}};
  return s;
}

// Only the exact text "1" makes a half real, and each half is decided on its own. "true", "01" and
// "1 " with a trailing space all leave test mode on, so a mistyped variable never reaches the real
// screen or input.
TEST(HostModelCreation, TestModeFromTheEnvironment) {
  struct Case {
    std::optional<std::string> input, capture;
    bool dryInput, dryCapture;
  } cases[] = {
      {std::nullopt, std::nullopt, true, true}, {"1", std::nullopt, false, true}, {std::nullopt, "1", true, false},
      {"1", "1", false, false},                 {"0", "0", true, true},           {"true", "yes", true, true},
      {"", " 1", true, true},                   {"1 ", "01", true, true},
  };
  for (const auto& c : cases) {
    Config s;
    if (c.input) s.environment["REAL_INPUT"] = *c.input;
    if (c.capture) s.environment["REAL_CAPTURE"] = *c.capture;
    HostModelFixture f(s);
    SCOPED_TRACE(c.input.value_or("unset") + "/" + c.capture.value_or("unset"));
    EXPECT_EQ(f.model().dryRunInput(), c.dryInput);
    EXPECT_EQ(f.model().dryRunCapture(), c.dryCapture);
    // The request is what the model handed to the service maker. Stop here if there is none, since
    // the lines below dereference it.
    ASSERT_TRUE(f.maker.request);
    EXPECT_EQ(f.maker.request->mode.dryRunInput, c.dryInput);
    EXPECT_EQ(f.maker.request->mode.dryRunCapture, c.dryCapture);
    // Keeping awake is real only when both halves are real: input "1" with capture unset gives
    // false || true, which is a dry run.
    EXPECT_EQ(f.maker.request->mode.keepAwakeDryRun(), c.dryInput || c.dryCapture);
    // Only a real screen reports capture failures.
    EXPECT_EQ(f.service().hasCaptureCallback(), !c.dryCapture);
  }
}

TEST(HostModelCreation, AFolderBeatsTheKeychainAndTheNameIsPassedOn) {
  Config s;
  s.build = {{"QXKeychain", "YES"}};
  s.folder = "/tmp/somewhere";
  s.name = "Desk";
  HostModelFixture f(s);
  ASSERT_TRUE(f.maker.request);
  EXPECT_TRUE(f.maker.request->useKeychain);  // the maker decides: a folder wins
  EXPECT_EQ(f.maker.request->folder, std::filesystem::path("/tmp/somewhere"));
  EXPECT_EQ(f.maker.request->name, "Desk");
}

// A value that cannot be used falls back to its default: home, no asking, keep awake. The number 1
// counts as true for askFirst, whereas the text "no" for keepAwake is not understood and leaves it
// true. A file that does not parse gives all three defaults.
TEST(HostModelCreation, ReadsTheSettingsAndWritesNothing) {
  struct Case {
    const char* file;
    bool outsideReady;
    Access access;
    bool askFirst;
    bool keepAwake;
  } cases[] = {
      {nullptr, false, Access::home, false, true},
      {R"({"access":"off","askFirst":true,"keepAwake":false})", false, Access::off, true, false},
      {R"({"access":"outside"})", false, Access::home, false, true},
      {R"({"access":"outside"})", true, Access::outside, false, true},
      {R"({"access":"Home","askFirst":1,"keepAwake":1})", false, Access::home, true, true},
      {R"({"access":"everyone","askFirst":0,"keepAwake":"no"})", false, Access::home, false, true},
      {R"({"access":3,"askFirst":"yes"})", false, Access::home, false, true},
      {"not json at all", false, Access::home, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "no file");
    Config s;
    if (c.file) s.settingsFile = c.file;
    // This flag alone decides between the two cases that store "outside": the build values are the
    // same for every case, yet one yields home and the other outside.
    s.outsideReady = c.outsideReady;
    s.build = {{"QXOutside", "YES"}, {"QXRendezvousURL", "https://meet.example.test/"}};
    HostModelFixture f(s);
    EXPECT_EQ(f.model().access(), c.access);
    EXPECT_EQ(f.model().askFirst(), c.askFirst);
    EXPECT_EQ(f.model().keepAwake(), c.keepAwake);
    // The service learns both settings at creation, before it starts.
    const auto& calls = f.service().calls;
    // A call that was never recorded is found as end(), which does not come before start, so the
    // comparisons below also fail when a setting did not reach the service at all.
    const auto start = std::ranges::find(calls, "start");
    const auto access = std::ranges::find(calls, "setAccess(" + std::string(HostService::rawValue(c.access)) + ")");
    const auto ask = std::ranges::find(calls, std::string("setAskFirst(") + (c.askFirst ? "true" : "false") + ")");
    EXPECT_LT(access, start);
    EXPECT_LT(ask, start);
    // Nothing was written: the file is as it was (or still missing).
    if (c.file) {
      // Compares bytes, not parsed values, so a rewrite that merely reformats the file or adds
      // defaults is noticed too.
      const auto bytes = testing::readAll(f.settingsFile());
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.file);
    } else {
      EXPECT_FALSE(std::filesystem::exists(f.settingsFile()));
    }
  }
}

// A file that does not parse is left as it is, not replaced. The changes live in the defaults
// object, where they can be read back during this run.
TEST(HostModelCreation, AnUnwritableSettingsFileKeepsChangesForTheRunWithOneLine) {
  Config s;
  s.settingsFile = "{broken";
  HostModelFixture f(s);
  f.model().setAskFirst(true);
  f.model().setKeepAwake(false);
  f.model().chooseAccess(Access::off);
  EXPECT_TRUE(f.model().askFirst());
  EXPECT_EQ(f.defaults->boolean("askFirst"), true);
  EXPECT_EQ(f.defaults->string("access"), "off");
  // Three settings were changed, but the trouble with the file is reported once and not on each
  // write.
  EXPECT_EQ(f.diagnostics.size(), 1U);
  const auto bytes = testing::readAll(f.settingsFile());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "{broken");
  EXPECT_TRUE(f.defaults->problemLine());
}

// The settings and the first state reach the service before start; the device list, the power
// reading and the sleep hold follow it. The whole list is compared, so a step that moves, repeats
// or goes missing fails here.
TEST(HostModelStart, RunsItsStepsInOrder) {
  HostModelFixture f(realBoth());
  const std::vector<std::string> expected{"setAccess(home)", "setAskFirst(false)", "setState(0)", "start",
                                          "devices",         "onExternalPower",    "setHeld(true)"};
  EXPECT_EQ(f.service().calls, expected);
  // The readers are not part of the service, so their order is recorded apart: refreshPermissions
  // reads the screen first.
  EXPECT_EQ(f.permissions.order, (std::vector<std::string>{"screen", "input"}));
  EXPECT_TRUE(f.model().started());
}

// Events ---------------------------------------------------------------------------------------

TEST(HostModelEvents, ReadyAndFailures) {
  HostModelFixture f;
  f.send(HostService::Failed{HostService::Failure::listen});
  EXPECT_EQ(f.model().problem(), HostService::Failure::listen);
  EXPECT_FALSE(f.model().listening());
  // Ready both sets listening and clears the listen failure that stood before it.
  f.send(HostService::Ready{5000});
  EXPECT_EQ(f.model().problem(), std::nullopt);
  EXPECT_TRUE(f.model().listening());
  // A later listen failure keeps listening as it was.
  f.send(HostService::Failed{HostService::Failure::listen});
  EXPECT_TRUE(f.model().listening());
  EXPECT_EQ(f.model().problem(), HostService::Failure::listen);
  // Store failures have a field of their own, where a later one replaces an earlier one.
  f.send(HostService::Failed{HostService::Failure::loadDevices});
  EXPECT_EQ(f.model().storeProblem(), HostService::Failure::loadDevices);
  f.send(HostService::Failed{HostService::Failure::saveDevices});
  EXPECT_EQ(f.model().storeProblem(), HostService::Failure::saveDevices);
  f.send(HostService::Ready{5000});
  EXPECT_EQ(f.model().storeProblem(), HostService::Failure::saveDevices);  // never cleared
}

TEST(HostModelEvents, PairingRequestPairedAndClosed) {
  HostModelFixture f;
  int asked = 0;
  f.model().setOnNeedsAnswer([&] { ++asked; });
  f.model().startPairing();
  ASSERT_TRUE(f.model().code());
  EXPECT_EQ(f.model().pairingStage().kind, HostModel::PairingStage::Kind::showing);

  f.send(HostService::PairingRequest{7, "Tablet"});
  EXPECT_EQ(asked, 1);
  // The request takes the place of the code. The code goes without counting as expired, so the
  // stage moves from showing straight to asking.
  EXPECT_FALSE(f.model().code());
  EXPECT_FALSE(f.model().codeExpired());
  EXPECT_EQ(f.model().pairingStage(), (HostModel::PairingStage{HostModel::PairingStage::Kind::asking, "Tablet"}));
  // Neither a new code nor the window's end changes anything while a request waits.
  f.model().startPairing();
  EXPECT_FALSE(f.model().code());
  EXPECT_EQ(f.service().count("openPairing()"), 1U);
  f.send(HostService::PairingClosed{});
  EXPECT_FALSE(f.model().codeExpired());
  ASSERT_TRUE(f.model().pairingRequest());

  const auto tablet = HostModelFixture::device("aa", "Tablet");
  // Set before the event, so that a reading of the service's list on Paired already finds the new
  // device.
  f.service().deviceList = {tablet};
  f.send(HostService::Paired{tablet});
  EXPECT_EQ(f.model().devices(), std::vector<PairedDevice>{tablet});
  EXPECT_FALSE(f.model().pairingRequest());
  EXPECT_EQ(f.model().justPaired(), tablet);
  EXPECT_EQ(f.model().pairingStage(), (HostModel::PairingStage{HostModel::PairingStage::Kind::paired, "Tablet"}));
}

// A closing window counts as an expiry only if a code was on show. The test closes it with no code
// yet, with a code shown, and after the code was cancelled; only the second sets the flag.
TEST(HostModelEvents, PairingClosedExpiresOnlyAShownCode) {
  HostModelFixture f;
  f.send(HostService::PairingClosed{});
  EXPECT_FALSE(f.model().codeExpired());
  f.model().startPairing();
  f.send(HostService::PairingClosed{});
  EXPECT_FALSE(f.model().code());
  EXPECT_TRUE(f.model().codeExpired());
  EXPECT_EQ(f.model().pairingStage().kind, HostModel::PairingStage::Kind::expired);
  // A new code clears the expiry of the old one; otherwise the stage could not return to showing.
  f.model().startPairing();
  EXPECT_FALSE(f.model().codeExpired());
  // cancelPairing drops the code before it closes the window, so the PairingClosed that follows
  // finds no code and reports no expiry.
  f.model().cancelPairing();
  f.send(HostService::PairingClosed{});
  EXPECT_FALSE(f.model().codeExpired());
  EXPECT_EQ(f.model().pairingStage().kind, HostModel::PairingStage::Kind::idle);
}

TEST(HostModelEvents, ARepeatedConnectRequestListsTheDeviceOnceAndAsksEachTime) {
  HostModelFixture f;
  int asked = 0;
  f.model().setOnNeedsAnswer([&] { ++asked; });
  auto phone = HostModelFixture::device("01", "Phone");
  f.send(HostService::ConnectRequest{phone});
  // Only lastSeen changes, so the entry has to be matched by id. Matching whole devices would list
  // the phone twice.
  phone.lastSeen = Date{800'000'100};
  f.send(HostService::ConnectRequest{phone});
  f.send(HostService::ConnectRequest{phone});
  EXPECT_EQ(asked, 3);
  ASSERT_EQ(f.model().connectRequests().size(), 1U);
  // Compares the whole device, which shows that the entry holds the newer lastSeen and not the
  // first one.
  EXPECT_EQ(f.model().connectRequests()[0], phone);
  f.send(HostService::ConnectRequest{HostModelFixture::device("02", "Laptop")});
  EXPECT_EQ(f.model().connectRequests().size(), 2U);
  // Answering takes away this device's entry alone; the laptop goes on waiting.
  f.model().answerConnect(phone, true);
  EXPECT_EQ(f.service().count("approve(01,true)"), 1U);
  ASSERT_EQ(f.model().connectRequests().size(), 1U);
  EXPECT_EQ(f.model().connectRequests()[0].id, "02");
}

TEST(HostModelEvents, VisitorsFollowConnectLinkLostResumedAndDisconnect) {
  HostModelFixture f;
  const auto a = HostModelFixture::device("0a", "A");
  const auto b = HostModelFixture::device("0b", "B");
  // Set before B connects, because the visitor entry takes its atHome value at that moment.
  f.service().atHome["0b"] = false;
  // A leaves a waiting request behind, so that the connect has something to remove.
  f.send(HostService::ConnectRequest{a});
  f.connect(a);
  EXPECT_TRUE(f.model().connectRequests().empty());
  EXPECT_EQ(f.service().count("wakeDisplay"), 1U);
  f.connect(b);
  ASSERT_EQ(f.model().visitors().size(), 2U);
  EXPECT_FALSE(f.model().visitors()[1].atHome);

  // A second connect of A moves it to the end with a fresh start.
  f.advance(5);
  f.connect(a);
  ASSERT_EQ(f.model().visitors().size(), 2U);
  EXPECT_EQ(f.model().visitors()[0].device.id, "0b");
  EXPECT_EQ(f.model().visitors()[1].device.id, "0a");
  EXPECT_EQ(f.model().visitors()[1].since, f.clock->now());

  f.send(HostService::LinkLost{a});
  EXPECT_TRUE(f.model().visitors()[1].linkLost);
  // The link comes back by another way: Resumed must read atHome again as well as clear linkLost.
  f.service().atHome["0a"] = false;
  f.send(HostService::Resumed{a});
  EXPECT_FALSE(f.model().visitors()[1].linkLost);
  EXPECT_FALSE(f.model().visitors()[1].atHome);

  // Resumed for someone not listed adds them; link lost for a stranger changes nothing.
  const auto c = HostModelFixture::device("0c", "C");
  f.send(HostService::LinkLost{c});
  EXPECT_EQ(f.model().visitors().size(), 2U);
  f.send(HostService::Resumed{c});
  ASSERT_EQ(f.model().visitors().size(), 3U);
  EXPECT_EQ(f.model().visitors()[2].device.id, "0c");

  // A pause lasts as long as any visitor remains. It survives A and B leaving and ends with C,
  // hence exactly one setPaused(false) below.
  f.model().setPaused(true);
  f.disconnect(a);
  f.disconnect(b);
  EXPECT_TRUE(f.model().paused());
  f.disconnect(c);
  EXPECT_TRUE(f.model().visitors().empty());
  EXPECT_FALSE(f.model().paused());
  // rfind from position 0 tests for a prefix: the state must be the last call, whatever value it
  // carries.
  EXPECT_EQ(f.service().calls.back().rfind("setState", 0), 0U);
  EXPECT_EQ(std::ranges::count(f.service().calls, "setPaused(false)"), 1);
}

TEST(HostModelEvents, EventsAfterTheModelIsGoneAreDropped) {
  HostModelFixture f;
  // Taken while the model lives, so that an event can still be pushed after it is gone.
  auto stream = f.service().stream();
  // Expires only if nothing else, such as a timer or a callback, still owns the model.
  std::weak_ptr<HostModel> weak = f.shared();
  f.destroyModel();
  EXPECT_TRUE(weak.expired());
  stream->push(HostService::Ready{1});
  f.run();
  SUCCEED();
}

// Answers --------------------------------------------------------------------------------------

TEST(HostModelAnswers, PairingIsAnsweredOnlyForTheRequestOnShow) {
  // An answer reaches the service only if its id is that of the waiting request. Id 8 leaves
  // request 7 in place, and once 7 is answered a second answer for it is ignored, even though it
  // says yes where the first said no.
  HostModelFixture f;
  f.model().answerPairing(7, true);  // no request
  f.send(HostService::PairingRequest{7, "Tablet"});
  f.model().answerPairing(8, true);  // another id
  EXPECT_EQ(f.service().count("answerPairing(8,true)"), 0U);
  EXPECT_TRUE(f.model().pairingRequest());
  f.model().answerPairing(7, false);
  EXPECT_EQ(f.service().count("answerPairing(7,false)"), 1U);
  EXPECT_FALSE(f.model().pairingRequest());
  f.model().answerPairing(7, true);  // stale
  EXPECT_EQ(f.service().count("answerPairing(7,true)"), 0U);
}

// Access ---------------------------------------------------------------------------------------

Config outsideSetup() {
  // With the flag and these build values the model offers outside access; with a plain fixture the
  // same choice is ignored.
  Config s;
  s.outsideReady = true;
  s.build = {{"QXOutside", "YES"}, {"QXRendezvousURL", "https://meet.example.test/v1"}, {"QXStun", "stun.example.test:3478"}};
  return s;
}

TEST(HostModelAccess, TurningOffClearsCodeRequestsAndVisitors) {
  HostModelFixture f;
  f.model().startPairing();
  // Together with the code above, this request and the visitor below give the switch to off one of
  // each kind to clear.
  f.send(HostService::ConnectRequest{HostModelFixture::device("01")});
  f.connect(HostModelFixture::device("02"));
  f.model().chooseAccess(Access::off);
  EXPECT_FALSE(f.model().code());
  EXPECT_FALSE(f.model().codeExpired());
  EXPECT_TRUE(f.model().visitors().empty());
  EXPECT_TRUE(f.model().connectRequests().empty());
  EXPECT_EQ(f.defaults->string("access"), "off");
  // Off also releases the sleep hold, though the Mac is still plugged in and keep-awake is still
  // on.
  EXPECT_FALSE(f.service().held());
  EXPECT_EQ(f.service().count("setAccess(off)"), 1U);
  // Choosing the same again does nothing more.
  f.model().chooseAccess(Access::off);
  EXPECT_EQ(f.service().count("setAccess(off)"), 1U);
  // The service's late events are harmless.
  f.disconnect(HostModelFixture::device("02"));
  f.send(HostService::PairingClosed{});
  EXPECT_FALSE(f.model().codeExpired());

  f.send(HostService::PairingRequest{3, "X"});
  // Access is already off, and choosing off again would do nothing. Going by way of home makes the
  // next choice a real change that must clear the waiting request.
  f.model().chooseAccess(Access::home);
  f.model().chooseAccess(Access::off);
  EXPECT_FALSE(f.model().pairingRequest());
}

TEST(HostModelAccess, OutsideNeedsTheOwnersYes) {
  HostModelFixture f(outsideSetup());
  auto& m = f.model();
  // The choice only opens the prompt. Access stays at home, and nothing is stored, until the owner
  // answers.
  m.chooseAccess(Access::outside);
  EXPECT_EQ(f.owner->open(), 1U);
  EXPECT_EQ(f.owner->reasons.at(0), "allow connections to this Mac from outside your home network");
  EXPECT_EQ(m.access(), Access::home);
  // Asking again while the prompt is up opens no second one.
  m.chooseAccess(Access::outside);
  EXPECT_EQ(f.owner->open(), 1U);
  // A refusal stores nothing and does not even make the outside reach. It also ends the wait, so
  // the next choice can open a new prompt.
  ASSERT_TRUE(f.owner->answer(false));
  EXPECT_EQ(m.access(), Access::home);
  EXPECT_FALSE(f.defaults->string("access"));
  EXPECT_TRUE(f.away.calls.empty());

  m.chooseAccess(Access::outside);
  ASSERT_TRUE(f.owner->answer(true));
  EXPECT_EQ(m.access(), Access::outside);
  EXPECT_EQ(f.defaults->string("access"), "outside");
  EXPECT_EQ(f.away.calls, (std::vector<std::string>{"make", "start"}));
  // Home from outside stops reach at once, without a prompt.
  m.chooseAccess(Access::home);
  EXPECT_EQ(f.owner->open(), 0U);
  EXPECT_EQ(f.away.calls, (std::vector<std::string>{"make", "start", "stop"}));
  EXPECT_FALSE(m.awayRunning());
}

// Choosing off does not withdraw an open prompt. The yes that comes later is applied to whatever
// access stands by then, here turning off into outside.
TEST(HostModelAccess, ALateYesStillSwitches) {
  HostModelFixture f(outsideSetup());
  f.model().chooseAccess(Access::outside);
  f.model().chooseAccess(Access::off);
  EXPECT_EQ(f.model().access(), Access::off);
  ASSERT_TRUE(f.owner->answer(true));
  EXPECT_EQ(f.model().access(), Access::outside);
}

TEST(HostModelAccess, OutsideIsNeverAskedWhenNotOffered) {
  HostModelFixture f;
  f.model().chooseAccess(Access::outside);
  EXPECT_EQ(f.owner->open(), 0U);
  EXPECT_EQ(f.model().access(), Access::home);
}

TEST(HostModelAccess, ReachFromOutsideNeedsStartIdentityAndAddress) {
  {
    // Stored outside: started at start(), with the build's configuration.
    auto s = outsideSetup();
    s.settingsFile = R"({"access":"outside"})";
    s.loopbackOnly = true;
    // A stored choice is taken up at the start: no owner's answer is given here, yet reach is made
    // and started.
    HostModelFixture f(s);
    EXPECT_EQ(f.away.calls, (std::vector<std::string>{"make", "start"}));
    ASSERT_EQ(f.away.configs.size(), 1U);
    const auto& c = f.away.configs[0];
    EXPECT_EQ(c.rendezvous.text(), "https://meet.example.test/v1");
    EXPECT_EQ(c.stun, "stun.example.test:3478");
    EXPECT_FALSE(c.bind);
    EXPECT_TRUE(c.loopbackOnly);
    EXPECT_FALSE(c.forceRelay);
    EXPECT_FALSE(c.authorize);
    EXPECT_FALSE(c.fairUseSuite);
    f.model().updateOutside();
    EXPECT_EQ(f.away.calls.size(), 2U);  // made once
  }
  {
    auto s = outsideSetup();
    s.settingsFile = R"({"access":"outside"})";
    // Without an identity the setting still reads outside, but no reach is made for it.
    s.identity = false;
    HostModelFixture f(s);
    EXPECT_EQ(f.model().access(), Access::outside);
    EXPECT_TRUE(f.away.calls.empty());
  }
  {
    auto s = outsideSetup();
    s.settingsFile = R"({"access":"outside"})";
    // The model is created but not started. Even a direct updateOutside must then make nothing,
    // although the stored access is outside.
    s.start = false;
    HostModelFixture f(s);
    f.model().updateOutside();
    EXPECT_TRUE(f.away.calls.empty());
  }
}

// The sleep hold needs three things at once: the setting on, access other than off, and external
// power. Each case that is not held breaks exactly one of them.
TEST(HostModelAccess, KeepAwakeTruthTableAndTheMinuteTick) {
  struct Case {
    bool keepAwake;
    Access access;
    bool power;
    bool held;
  } cases[] = {
      {true, Access::home, true, true},    {true, Access::home, false, false}, {false, Access::home, true, false},
      {true, Access::off, true, false},    {true, Access::outside, true, true},
  };
  for (const auto& c : cases) {
    Config s;
    // Set for all cases, so that the stored outside of the last one is not lowered to home.
    s.outsideReady = true;
    s.settingsFile = std::string(R"({"access":")") + std::string(HostService::rawValue(c.access)) +
                     R"(","keepAwake":)" + (c.keepAwake ? "true" : "false") + "}";
    s.build = outsideSetup().build;
    // Keeps the outside case from starting reach, which plays no part in the hold.
    s.identity = false;
    HostModelFixture f(s);
    f.service().externalPower = c.power;
    // The power was read at the start, before the fake changed, so it has to be read again.
    f.model().updateKeepAwake();
    EXPECT_EQ(f.service().held(), c.held);
    EXPECT_EQ(f.model().pluggedIn(), c.power);
  }
  HostModelFixture f;
  const auto reads = [&] { return f.service().count("onExternalPower"); };
  EXPECT_EQ(reads(), 1U);
  // The tick must come at the full minute and not earlier: after 59.9 seconds the count is still
  // the one reading from the start, and 0.1 seconds later it is 2.
  f.advance(59.9);
  EXPECT_EQ(reads(), 1U);
  f.service().externalPower = false;
  f.advance(0.1);
  EXPECT_EQ(reads(), 2U);
  EXPECT_FALSE(f.model().pluggedIn());
  EXPECT_FALSE(f.service().held());
}

TEST(HostModelAccess, AskFirstAndKeepAwakeAreWrittenOnEveryAssignment) {
  HostModelFixture f;
  const auto notes = f.notifications.size();
  // Assigning the value it already has still writes the default and tells the service again, but
  // sends no notification, as nothing changed.
  f.model().setAskFirst(false);  // same value
  EXPECT_EQ(f.defaults->boolean("askFirst"), false);
  EXPECT_EQ(f.service().count("setAskFirst(false)"), 2U);  // creation and now
  EXPECT_EQ(f.notifications.size(), notes);
  // Each assignment of keepAwake works out the hold again, so even an unchanged value causes a
  // second power reading.
  f.model().setKeepAwake(true);
  EXPECT_EQ(f.defaults->boolean("keepAwake"), true);
  EXPECT_EQ(f.service().count("onExternalPower"), 2U);
  f.model().setKeepAwake(false);
  EXPECT_FALSE(f.service().held());
  // Of the two assignments, true matched the value from creation and only false was a change,
  // hence one notification.
  EXPECT_EQ(f.notified(Property::keepAwake), 1U);
}

// Pairing code and the clipboard ----------------------------------------------------------------

TEST(HostModelPairing, CodesExpiryAndTheLoopbackAddress) {
  HostModelFixture f;
  f.model().startPairing();
  EXPECT_EQ(f.service().count("openPairing()"), 1U);
  const auto first = *f.model().code();
  EXPECT_EQ(f.model().codeExpires()->sinceReferenceDate, f.clock->now().sinceReferenceDate + 120);
  // The second code gets a full 120 seconds from its own start, not the 110 left of the first.
  f.advance(10);
  f.model().startPairing();
  EXPECT_NE(f.model().code()->url(), first.url());
  EXPECT_EQ(f.model().codeExpires()->sinceReferenceDate, f.clock->now().sinceReferenceDate + 120);
  f.model().cancelPairing();
  EXPECT_FALSE(f.model().code());
  EXPECT_EQ(f.service().count("closePairing"), 1U);

  Config s;
  // Only a loopback-only host passes an address to openPairing. Otherwise none is given, which the
  // fake records with empty brackets.
  s.loopbackOnly = true;
  HostModelFixture loop(s);
  loop.model().startPairing();
  EXPECT_EQ(loop.service().count("openPairing(127.0.0.1)"), 1U);
  EXPECT_EQ(loop.model().code()->host, "127.0.0.1:49152");
}

TEST(HostModelPairing, TheCopiedLinkLeavesWithItsCode) {
  enum Step { copy, other, fresh, cancel, expire };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    bool linkStays;  // our link is still on the clipboard at the end
    bool otherStays;
    bool copiedSet;
  } cases[] = {
      {"copy then cancel", {copy, cancel}, false, false, false},
      {"copy, someone copies, expiry", {copy, other, expire}, false, true, false},
      {"copy then a new code", {copy, fresh}, false, false, false},
      {"copy twice then cancel", {copy, copy, cancel}, false, false, false},
      {"copy only", {copy}, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostModelFixture f;
    f.model().startPairing();
    // Noted before the steps run, because a new code, a cancel or an expiry takes this code away
    // from the model.
    const std::string link = f.model().code()->url();
    int clears = 0;
    for (Step step : c.steps) {
      const auto before = std::ranges::count(f.pasteboard->calls(), "clear");
      switch (step) {
        case copy:
          // A second copy notes the newer change count, so a later cancel still recognises the
          // link as ours.
          f.model().copyLink();
          break;
        case other:
          // This moves the change count past the one noted by the copy. When the code then
          // expires, setCode sees the difference, leaves "shopping list" alone and only forgets
          // its note.
          f.pasteboard->otherAppWrites("shopping list");
          break;
        case fresh:
          f.model().startPairing();
          break;
        case cancel:
          f.model().cancelPairing();
          break;
        case expire:
          f.send(HostService::PairingClosed{});
          break;
      }
      // copyLink empties the clipboard before it writes, so its own clears are left out. What
      // remains are the clears made when the code goes, and there may be one at most.
      if (step != copy) clears += static_cast<int>(std::ranges::count(f.pasteboard->calls(), "clear") - before);
    }
    EXPECT_LE(clears, 1);
    EXPECT_EQ(f.pasteboard->text() == link, c.linkStays) << withoutSecrets(f.pasteboard->text().value_or(""));
    EXPECT_EQ(f.pasteboard->text() == "shopping list", c.otherStays);
    EXPECT_EQ(f.model().copiedChange().has_value(), c.copiedSet);
  }
}

TEST(HostModelPairing, CopyWritesTheLinkWithItsMarkersInOrder) {
  HostModelFixture f;
  f.model().copyLink();  // no code: untouched
  EXPECT_TRUE(f.pasteboard->calls().empty());
  EXPECT_FALSE(f.model().copiedChange());
  f.model().startPairing();
  f.model().copyLink();
  // The clipboard is emptied and the types are declared before anything is written. The two extra
  // types carry empty data: by the nspasteboard convention their presence asks clipboard managers
  // not to show or keep the text.
  const std::vector<std::string> expected{
      "clear",
      "declare(text/plain,org.nspasteboard.ConcealedType,org.nspasteboard.TransientType)",
      "string(text/plain)",
      "data(org.nspasteboard.ConcealedType)",
      "data(org.nspasteboard.TransientType)",
  };
  EXPECT_EQ(f.pasteboard->calls(), expected);
  // The count is noted after the last write. It has to match the clipboard's, or setCode would
  // take the link for someone else's and leave it there.
  EXPECT_EQ(f.model().copiedChange(), f.pasteboard->changeCount());
  // A code appearing where there was none touches nothing.
  HostModelFixture g;
  // setCode returns early when there was no code before, so the first code never clears what the
  // user had copied.
  g.pasteboard->otherAppWrites("mine");
  g.model().startPairing();
  EXPECT_EQ(g.pasteboard->text(), "mine");
}

// Mac state -------------------------------------------------------------------------------------

TEST(HostModelState, TheBitsOfTheMacState) {
  auto s = realBoth();
  HostModelFixture f(s);
  f.permissions.input = false;
  f.lock.locked = true;
  f.lock.asleep = true;
  f.connect(HostModelFixture::device("01"));  // reads the permissions
  // The lock poll does not read at once; its first reading comes after two seconds.
  f.advance(2);
  f.service().reportCaptureFailure(true);
  // The report is posted to the loop, so its bit is missing until the loop runs.
  f.run();
  // Locked is 0x10 and a sleeping display 0x20, together 0x30. The full state adds 0x02 for the
  // missing input permission and 0x08 for the capture failure, which makes 0x3A.
  EXPECT_EQ(f.model().lockState().rawValue, 0x30);
  EXPECT_EQ(f.model().macState().rawValue, 0x3A);
  EXPECT_EQ(f.service().states().back(), 0x3A);

  // Test input never sets 0x02; 0x01 and 0x04 are never the model's.
  Config t;
  t.environment = {{"REAL_CAPTURE", "1"}};
  HostModelFixture g(t);
  g.permissions.input = false;
  g.model().refreshPermissions();
  EXPECT_EQ(g.model().macState().rawValue & 0x07, 0);
}

TEST(HostModelState, TheLockPollRunsOnlyWithARealScreenAndVisitors) {
  {
    HostModelFixture f;  // practice screen
    const auto a = HostModelFixture::device("01");
    const auto base = f.service().states().size();
    f.connect(a);
    EXPECT_FALSE(f.model().lockPolling());
    // Without a poll, updateStateTimer clears the lock reading and sends the state without
    // comparing, so each connect and disconnect adds one.
    EXPECT_EQ(f.service().states().size(), base + 1);  // sent on each connect and disconnect
    f.disconnect(a);
    EXPECT_EQ(f.service().states().size(), base + 2);
    f.advance(10);
    EXPECT_EQ(f.lock.reads, 0);
  }
  HostModelFixture f(realBoth());
  const auto a = HostModelFixture::device("01");
  const auto b = HostModelFixture::device("02");
  const auto sent = [&] { return f.service().states().size(); };
  const auto base = sent();
  f.connect(a);
  EXPECT_TRUE(f.model().lockPolling());
  EXPECT_EQ(f.lock.reads, 0);  // nothing read at once
  f.advance(1.9);
  EXPECT_EQ(f.lock.reads, 0);
  f.advance(0.1);
  EXPECT_EQ(f.lock.reads, 1);
  EXPECT_EQ(sent(), base);  // unchanged: nothing sent
  // Locked and unlocked between ticks: nothing sent.
  f.lock.locked = true;
  f.lock.locked = false;
  f.advance(2);
  EXPECT_EQ(sent(), base);
  f.lock.locked = true;
  // The lock is still on at this tick, so the reading differs from the last one and is sent once.
  f.advance(2);
  EXPECT_EQ(sent(), base + 1);
  EXPECT_EQ(f.service().states().back(), 0x10);
  // A second connect restarts the poll and keeps the reading.
  f.connect(b);
  EXPECT_EQ(f.model().lockState().rawValue, 0x10);
  f.disconnect(a);
  // B is still there, so A leaving only restarts the poll; the kept reading is neither cleared nor
  // sent again.
  EXPECT_EQ(sent(), base + 1);
  // The last one leaving while locked sends the cleared state once.
  f.disconnect(b);
  EXPECT_FALSE(f.model().lockPolling());
  EXPECT_EQ(sent(), base + 2);
  EXPECT_EQ(f.service().states().back(), 0x00);
}

TEST(HostModelState, CaptureReportsArriveOnTheMainThreadEachTimeSent) {
  HostModelFixture f(realBoth());
  const auto base = f.service().states().size();
  // Reports can come from another thread, while the model's methods assert the main one, so the
  // report must wait for the loop.
  std::thread([&] { f.service().reportCaptureFailure(false); }).join();
  EXPECT_EQ(f.service().states().size(), base);  // not yet: posted
  f.run();
  f.service().reportCaptureFailure(false);
  f.run();
  // Both reports say false, which the model already held. Each is still sent to the service, yet
  // no property notification goes out.
  EXPECT_EQ(f.service().states().size(), base + 2);
  EXPECT_EQ(f.notified(Property::captureFailed), 0U);
  f.service().reportCaptureFailure(true);
  // The report is already posted when the model goes, so the queued work must cope with finding no
  // model.
  f.destroyModel();
  f.run();  // dropped
}

// Permissions ----------------------------------------------------------------------------------

TEST(HostModelPermissions, ReadingsAndTheirEffects) {
  {
    HostModelFixture f;  // test mode: never asked
    f.model().refreshPermissions();
    f.model().watchPermissions(true);
    f.advance(10);
    EXPECT_EQ(f.permissions.screenCalls + f.permissions.inputCalls, 0);
    EXPECT_EQ(f.model().screenPermission(), Permission::testMode);
  }
  {
    Config s;
    // Only input is real here: the screen reader is never called, while the input reader gives a
    // true reading.
    s.environment = {{"REAL_INPUT", "1"}};
    HostModelFixture f(s);
    EXPECT_EQ(f.permissions.screenCalls, 0);
    EXPECT_EQ(f.model().screenPermission(), Permission::testMode);
    EXPECT_EQ(f.model().inputPermission(), Permission::allowed);
  }
  HostModelFixture f(realBoth());
  // Changed after the start had read it as allowed, so the refresh below sees a change.
  f.permissions.input = false;
  const auto sent = f.service().states().size();
  f.model().refreshPermissions();
  EXPECT_EQ(f.model().screenPermission(), Permission::allowed);
  EXPECT_EQ(f.model().inputPermission(), Permission::notYet);
  EXPECT_EQ(f.service().states().back(), 0x02);
  const auto notes = f.notifications.size();
  f.model().refreshPermissions();  // same readings
  EXPECT_EQ(f.notifications.size(), notes);
  // Two refreshes, one message: the first changed the input reading and sent 0x02, the second
  // found the same values and sent nothing.
  EXPECT_EQ(f.service().states().size(), sent + 1);
}

TEST(HostModelPermissions, WatchersShareOnePoll) {
  HostModelFixture f(realBoth());
  const auto reads = [&] { return f.permissions.screenCalls; };
  const int base = reads();
  f.model().watchPermissions(true);
  f.model().watchPermissions(true);
  // Each new watcher causes a reading at once, which makes two. The timer is restarted and not
  // doubled, so two seconds later there is one more reading, not two.
  EXPECT_EQ(reads(), base + 2);
  EXPECT_EQ(f.loop->timerCount(), 2U);  // the minute tick and one poll
  f.advance(2);
  EXPECT_EQ(reads(), base + 3);
  // One of two watchers leaves: the poll goes on.
  f.model().watchPermissions(false);
  f.advance(2);
  EXPECT_EQ(reads(), base + 4);
  f.model().watchPermissions(false);
  EXPECT_FALSE(f.model().permissionPolling());
  f.advance(10);
  EXPECT_EQ(reads(), base + 4);
  f.model().watchPermissions(false);  // no watcher: nothing, no reading
  EXPECT_EQ(f.model().permissionWatchers(), 0);
  EXPECT_EQ(reads(), base + 4);
}

// Update check ---------------------------------------------------------------------------------

TEST(HostModelUpdate, AsksOnceWithTheBuildsVersionAndTakesTheAnswer) {
  {
    HostModelFixture f;  // no versions address
    f.model().checkForUpdate();
    EXPECT_TRUE(f.versions->calls.empty());
  }
  Config s;
  s.build = {{"QXVersionsURL", "https://updates.example.test/versions.json"}};
  s.version = "2.0";
  HostModelFixture f(s);
  f.model().checkForUpdate();
  ASSERT_EQ(f.versions->calls.size(), 1U);
  EXPECT_EQ(f.versions->calls[0].url, "https://updates.example.test/versions.json");
  EXPECT_EQ(f.versions->calls[0].version, "2.0");
  f.versions->answer(true);
  EXPECT_TRUE(f.model().updateNeeded());
  // The flag was false before, so the answer is one change and one notification.
  EXPECT_EQ(f.notified(Property::updateNeeded), 1U);

  HostModelFixture g(s);
  g.model().checkForUpdate();
  // The pending check holds the model only weakly, so it does not keep it alive until the answer
  // comes.
  g.destroyModel();
  g.versions->answer(true);  // the model is gone: nothing happens
}

}  // namespace
}  // namespace qx
