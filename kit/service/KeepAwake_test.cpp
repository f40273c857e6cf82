/*
 * Runs KeepAwake over a backend that only counts calls, and compares both the counts and the exact
 * log lines. The counters live in the test and the backend holds a reference to them, because
 * KeepAwake owns the backend and destroys it with itself. Inner scopes decide whether a check sees
 * the state before or after that destruction.
 */
#include "kit/service/KeepAwake.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qx {
namespace {

struct Calls {
  int holds = 0;
  int releases = 0;
  int wakes = 0;
  bool failNext = false;
};

class RecordingBackend final : public KeepAwake::Backend {
 public:
  explicit RecordingBackend(Calls& calls) : calls_(calls) {}
  bool hold() override {
    calls_.holds++;
    // The failure is used up by one call, so the next hold succeeds and a retry can be told from
    // the first try.
    if (calls_.failNext) {
      calls_.failNext = false;
      return false;
    }
    return true;
  }
  void release() override { calls_.releases++; }
  void wakeDisplay() override { calls_.wakes++; }

 private:
  Calls& calls_;
};

// Lines are compared as whole text, so the member order (dryRun, held, t) counts too.
const std::string heldLine = R"({"dryRun":false,"held":true,"t":"keepAwake"})";
const std::string letGoLine = R"({"dryRun":false,"held":false,"t":"keepAwake"})";

TEST(KeepAwake, HoldsAndLetsGoOnlyOnChanges) {
  const struct {
    const char* name;
    std::vector<bool> steps;
    bool failFirstHold;
    int holds;
    int releases;
    std::vector<std::string> lines;
  } cases[] = {
      {"true twice", {true, true}, false, 1, 0, {heldLine}},
      {"false with nothing held", {false}, false, 0, 0, {}},
      {"true then false", {true, false}, false, 1, 1, {heldLine, letGoLine}},
      {"failed hold, then a quiet retry", {true, true}, true, 2, 0, {heldLine}},
      {"failed hold, then false releases nothing", {true, false}, true, 1, 0, {heldLine, letGoLine}},
  };
  for (const auto& c : cases) {
    Calls calls;
    calls.failNext = c.failFirstHold;
    std::vector<std::string> lines;
    {
      KeepAwake awake(false, [&](const std::string& l) { lines.push_back(l); },
                      std::make_unique<RecordingBackend>(calls));
      for (bool step : c.steps) awake.setHeld(step);
      // The counts are read while awake still lives: its destructor adds a release in cases that
      // end held, such as "true twice", which expects 0.
      EXPECT_EQ(calls.holds, c.holds) << c.name;
      EXPECT_EQ(calls.releases, c.releases) << c.name;
    }
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

TEST(KeepAwake, DestructionWhileHeldReleasesWithoutALine) {
  Calls calls;
  std::vector<std::string> lines;
  {
    KeepAwake awake(false, [&](const std::string& l) { lines.push_back(l); }, std::make_unique<RecordingBackend>(calls));
    awake.setHeld(true);
  }
  // setHeld(false) was never called, so this one release comes from the destructor.
  EXPECT_EQ(calls.releases, 1);
  EXPECT_EQ(lines, std::vector<std::string>{heldLine});
}

TEST(KeepAwake, DryRunOnlyWritesLines) {
  Calls calls;
  std::vector<std::string> lines;
  {
    // A backend is given although dry run would do without one, so the zero counts below show that
    // it is left alone rather than absent.
    KeepAwake awake(true, [&](const std::string& l) { lines.push_back(l); }, std::make_unique<RecordingBackend>(calls));
    awake.setHeld(true);
    awake.setHeld(true);
    awake.wakeDisplay();
    awake.setHeld(false);
  }
  EXPECT_EQ(calls.holds + calls.releases + calls.wakes, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"dryRun":true,"held":true,"t":"keepAwake"})",
                                              R"({"dryRun":true,"t":"wakeDisplay"})",
                                              R"({"dryRun":true,"held":false,"t":"keepAwake"})"}));
}

TEST(KeepAwake, WakingTheDisplayWritesEveryTime) {
  Calls calls;
  std::vector<std::string> lines;
  KeepAwake awake(false, [&](const std::string& l) { lines.push_back(l); }, std::make_unique<RecordingBackend>(calls));
  awake.wakeDisplay();
  awake.wakeDisplay();
  EXPECT_EQ(calls.wakes, 2);
  // Unlike setHeld, waking has no state to compare with, so the second call writes and wakes
  // again.
  EXPECT_EQ(lines, (std::vector<std::string>(2, R"({"dryRun":false,"t":"wakeDisplay"})")));
}

}  // namespace
}  // namespace qx
