/*
 * Drives a host model through events and stored settings, then compares the list of check rows it
 * yields, in order, with the exact texts shown to the user. The model turns its state into rows
 * that each hold a fact, and CheckRow turns a fact into a title, a detail and an optional action.
 * lines() flattens that path into plain values, so one expectation covers a whole list, including
 * a row too many or out of place. Further tests run the actions, pin the identity strings and pass
 * in facts that have no text.
 */
#include <set>
#include <gtest/gtest.h>

#include "host/core/CheckRow.hpp"
#include "host/core/HostModel.hpp"
#include "host/core/fakes/HostModelFixture.hpp"

namespace qx {
namespace {

using Status = CheckRow::Status;
using Access = HostService::Access;

// Holds the action's label rather than the action itself, so the defaulted comparison works on
// plain values alone.
struct Line {
  Status status;
  std::string title;
  std::optional<std::string> detail;
  std::optional<std::string> action;
  friend bool operator==(const Line&, const Line&) = default;
};

std::vector<Line> lines(HostModel& model) {
  std::vector<Line> out;
  for (const auto& row : model.checkRows()) {
    // Actions and details are worked out against the model as it is now, so call lines() again
    // after each change.
    auto a = CheckRow::action(row.fact, model);
    out.push_back({row.status, CheckRow::title(row.fact), CheckRow::detail(row.fact, model.build().hostAppName()),
                   a ? std::optional(a->label) : std::nullopt});
  }
  return out;
}

// Both halves are real here, so the permission rows follow the fake readers instead of reading
// "Not needed in test mode".
HostModelFixture::Setup real() {
  HostModelFixture::Setup s;
  s.environment = {{"REAL_INPUT", "1"}, {"REAL_CAPTURE", "1"}};
  s.build = {{"QXHostName", "Desk Host"}};
  return s;
}

// Expected unchanged in all three scenarios: this warning stands whatever the access, the
// permissions or the test mode.
const Line localNetwork{Status::warn, "Local Network",
                        "macOS does not tell apps whether this is allowed. If your devices cannot find this Mac, check "
                        "it here.",
                        "Open System Settings"};
const Line keptAwake{Status::ok, "Kept awake while plugged in", std::nullopt, std::nullopt};
const Line nobody{Status::ok, "No one is connected.", std::nullopt, std::nullopt};

TEST(HostModelCheck, RowsForTheModelsStates) {
  {
    // Test mode, listening at home.
    HostModelFixture f;
    // The third scenario sends no Ready, and its second row reads "Not ready".
    f.send(HostService::Ready{1});
    const std::vector<Line> expected{
        {Status::ok, "Home network only", std::nullopt, std::nullopt},
        {Status::ok, "Ready on your Wi-Fi", std::nullopt, std::nullopt},
        {Status::ok, "Screen & System Audio Recording", "Not needed in test mode", std::nullopt},
        {Status::ok, "Accessibility", "Not needed in test mode", std::nullopt},
        localNetwork,
        keptAwake,
        nobody};
    EXPECT_EQ(lines(f.model()), expected);
  }
  {
    // Off: one failing access line and no readiness line; permissions missing; a save failure.
    auto s = real();
    s.settingsFile = R"({"access":"off","keepAwake":false})";
    HostModelFixture f(s);
    f.permissions.screen = false;
    f.permissions.input = false;
    // The start has already read both permissions as allowed, so the changed fakes show only after
    // another reading.
    f.model().refreshPermissions();
    f.send(HostService::Failed{HostService::Failure::saveDevices});
    const std::vector<Line> expected{
        {Status::fail, "This Mac lets no one in.", "No device can reach this Mac until you choose Home network only.",
         "Home network only"},
        {Status::fail, "Allowed devices cannot be saved",
         "Devices you let in now are gone after a restart. Check the free space on this Mac.", std::nullopt},
        {Status::fail, "Screen & System Audio Recording", "Not yet. Not in the list? Click + and choose Desk Host.",
         "Open System Settings"},
        {Status::fail, "Accessibility", "Not yet. Not in the list? Click + and choose Desk Host.",
         "Open System Settings"},
        localNetwork,
        {Status::warn, "This Mac may sleep",
         "Then your devices cannot reach it. Turn on \u201CKeep this Mac awake while plugged in\u201D.", "Turn on"},
        nobody};
    EXPECT_EQ(lines(f.model()), expected);
  }
  {
    // Outside, not listening, on battery, an unreadable store, three visitors.
    auto s = real();
    // A stored "outside" counts only when outside reach is offered; otherwise the model falls back
    // to home and the first row would differ.
    s.outsideReady = true;
    s.build = {{"QXOutside", "YES"}, {"QXRendezvousURL", "https://m.example.test/"}, {"QXHostName", "Desk Host"}};
    s.settingsFile = R"({"access":"outside"})";
    s.identity = false;
    HostModelFixture f(s);
    f.service().externalPower = false;
    // Power is read at the start and then on a tick, so the switch to battery needs this call to
    // show at once.
    f.model().updateKeepAwake();
    f.send(HostService::Failed{HostService::Failure::loadDevices});
    // The ids must differ: a second connect of the same device replaces its entry, and the count
    // would stay below 3.
    for (const char* id : {"01", "02", "03"}) f.connect(HostModelFixture::device(id));
    const std::vector<Line> expected{
        {Status::ok, "Home network and outside", std::nullopt, std::nullopt},
        {Status::fail, "Not ready", "No network port for connections. Quit Desk Host and open it again.", std::nullopt},
        {Status::fail, "Allowed devices cannot be read",
         "Devices you let in before cannot connect. Quit Desk Host and open it again.", std::nullopt},
        {Status::ok, "Screen & System Audio Recording", "Allowed", std::nullopt},
        {Status::ok, "Accessibility", "Allowed", std::nullopt},
        localNetwork,
        {Status::warn, "On battery: this Mac may sleep", std::nullopt, std::nullopt},
        {Status::ok, "Devices connected: 3", std::nullopt, std::nullopt}};
    EXPECT_EQ(lines(f.model()), expected);
  }
}

TEST(HostModelCheck, ReadyOnlyWhileNoListenFailureStands) {
  HostModelFixture f;
  f.send(HostService::Ready{1});
  // This failure leaves listening() true, so the row cannot rely on that flag alone; the standing
  // problem decides until the next Ready clears it.
  f.send(HostService::Failed{HostService::Failure::listen});
  EXPECT_TRUE(f.model().listening());
  EXPECT_EQ(lines(f.model())[1].title, "Not ready");
  f.send(HostService::Ready{2});
  EXPECT_EQ(lines(f.model())[1].title, "Ready on your Wi-Fi");
}

TEST(HostModelCheck, ActionsActOnTheModel) {
  auto s = real();
  s.settingsFile = R"({"access":"off","keepAwake":false})";
  HostModelFixture f(s);
  f.permissions.screen = false;
  f.model().refreshPermissions();
  f.send(HostService::Ready{1});
  // These rows are a snapshot. Running the actions changes the model but not the facts held here,
  // so rows[0] keeps its old title below while lines() builds a new list.
  auto rows = f.model().checkRows();
  for (const auto& row : rows) {
    if (auto a = CheckRow::action(row.fact, f.model())) a->run();
  }
  EXPECT_EQ(f.model().access(), Access::home);
  EXPECT_TRUE(f.model().keepAwake());
  // Input is still allowed, so the Accessibility row has no action. Only the screen row and the
  // local network row open a settings pane, in list order; the access and sleep actions change the
  // model instead.
  ASSERT_EQ(f.opener->opened.size(), 2U);
  EXPECT_TRUE(f.opener->opened[0].ends_with("Privacy_ScreenCapture"));
  EXPECT_TRUE(f.opener->opened[1].ends_with("Privacy_LocalNetwork"));
  EXPECT_EQ(CheckRow::title(rows[0].fact), "This Mac lets no one in.");
  EXPECT_EQ(lines(f.model())[0].title, "Home network only");
  EXPECT_EQ(lines(f.model())[1].title, "Ready on your Wi-Fi");
}

TEST(HostModelCheck, IdentitiesAndFactsTheHostDoesNotBuild) {
  EXPECT_EQ(CheckRow::identityOf(fact::KeepAwake{true, false}), "keepAwake(on:true,pluggedIn:false)");
  EXPECT_EQ(CheckRow::identityOf(fact::Screen{Permission::notYet}), "screen(notYet)");
  EXPECT_EQ(CheckRow::identityOf(fact::Visitors{3}), "visitors(3)");
  // A missing reading is written as nil, not left out.
  EXPECT_EQ(CheckRow::identityOf(fact::SameWiFi{}), "sameWiFi(rttMs:nil)");
  EXPECT_EQ(CheckRow::identityOf(fact::Picture{60, 12}), "picture(fps:60,latencyMs:12)");
  EXPECT_EQ(CheckRow::identityOf(fact::DisplayAsleep{}), "displayAsleep");
  EXPECT_NE(CheckRow::identityOf(fact::DevicesFile{true}), CheckRow::identityOf(fact::DevicesFile{false}));
  HostModelFixture f;
  // Facts of these four kinds are accepted by all three functions and give an empty title, no
  // detail and no action.
  for (const CheckRow::Fact& unbuilt : {CheckRow::Fact(fact::SameWiFi{}), CheckRow::Fact(fact::Picture{}),
                                        CheckRow::Fact(fact::Locked{}), CheckRow::Fact(fact::Update{})}) {
    EXPECT_EQ(CheckRow::title(unbuilt), "");
    EXPECT_FALSE(CheckRow::detail(unbuilt, "X"));
    EXPECT_FALSE(CheckRow::action(unbuilt, f.model()));
  }
  // One list never holds the same fact twice.
  std::set<std::string> ids;
  for (const auto& row : f.model().checkRows()) EXPECT_TRUE(ids.insert(row.identity()).second);
}

}  // namespace
}  // namespace qx
