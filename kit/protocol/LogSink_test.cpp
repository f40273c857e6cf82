/*
 * Drives a LogSink with a clock the test sets and a writer that collects lines, then checks what
 * was written. fullLines() pairs calls with their complete lines and serves two tests: with text
 * logging on, every case must match; with it off, typed kinds are skipped and the clipboard line
 * loses its text. The other tests step the clock through the typing limit, read the clipboard back
 * and write from several threads.
 */
#include "kit/protocol/LogSink.hpp"

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qx {
namespace {

using nlohmann::json;

// A LogSink whose clock the test sets and whose lines it collects.
struct LogFixture {
  // Both lambdas capture this, so the fixture must stay where it was built; the deleted copy
  // operations of LogSink make it impossible to copy or move. The clock value and the lines are
  // declared before the sink and therefore outlive it.
  explicit LogFixture(bool logText)
      : sink(logText, [this] { return now; }, [this](const std::string& line) { lines.push_back(line); }) {}
  double now = 0;
  std::vector<std::string> lines;
  LogSink sink;
};

// The expected value is compared with the parsed line, so member order plays no part; what labels
// a failure.
struct LineCase {
  const char* what;
  std::function<void(InputSink&)> call;
  json expected;
};

// Three emoji held together by zero-width joiners: five code points that show as one character and
// must reach "char" unbroken.
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";

// A key without modifiers expects json::array(), because the sink writes an empty list and not
// null. HID usages 0xE0 to 0xE7 are the modifier keys, so 0xE8 is the first above them to be
// logged by number again.
std::vector<LineCase> fullLines() {
  return {
      {"move", [](InputSink& s) { s.move(1.5, -2); }, {{"t", "move"}, {"dx", 1.5}, {"dy", -2.0}}},
      {"scroll", [](InputSink& s) { s.scroll(0, 3.25, ScrollPhase::momentumBegan); },
       {{"t", "scroll"}, {"dx", 0.0}, {"dy", 3.25}, {"phase", "momentumBegan"}}},
      {"button", [](InputSink& s) { s.apply(ButtonEvent{MouseButton::left, true}); },
       {{"t", "button"}, {"button", "left"}, {"down", true}}},
      {"click", [](InputSink& s) { s.apply(ClickEvent{MouseButton::middle, 3}); },
       {{"t", "click"}, {"button", "middle"}, {"count", 3}}},
      {"key", [](InputSink& s) { s.apply(KeyEvent{SpecialKey::pageUp, Modifiers::command | Modifiers::shift}); },
       {{"t", "key"}, {"key", "pageUp"}, {"mods", {"shift", "command"}}}},
      {"key delete, every modifier and a nameless bit",
       [](InputSink& s) { s.apply(KeyEvent{SpecialKey::deleteKey, Modifiers(std::uint8_t{0xFF})}); },
       {{"t", "key"}, {"key", "delete"}, {"mods", {"shift", "control", "option", "command", "function"}}}},
      {"key without modifiers", [](InputSink& s) { s.apply(KeyEvent{SpecialKey::returnKey, {}}); },
       {{"t", "key"}, {"key", "returnKey"}, {"mods", json::array()}}},
      {"shortcut", [](InputSink& s) { s.apply(ShortcutEvent{kFamily, Modifiers::control}); },
       {{"t", "shortcut"}, {"char", kFamily}, {"mods", {"control"}}}},
      {"text", [](InputSink& s) { s.apply(TextEvent{"a/b \"c\"\n"}); }, {{"t", "text"}, {"text", "a/b \"c\"\n"}}},
      {"media", [](InputSink& s) { s.apply(MediaEvent{MediaKey::brightnessDown}); },
       {{"t", "media"}, {"key", "brightnessDown"}}},
      {"gesture", [](InputSink& s) { s.apply(GestureEvent{Gesture::showDesktop}); },
       {{"t", "gesture"}, {"gesture", "showDesktop"}}},
      {"scrollPhase", [](InputSink& s) { s.apply(ScrollPhaseEvent{true}); }, {{"t", "scrollPhase"}, {"began", true}}},
      {"pointerAt", [](InputSink& s) { s.apply(PointerAtEvent{0, 65535}); },
       {{"t", "pointerAt"}, {"x", 0}, {"y", 65535}}},
      {"hidKey letter", [](InputSink& s) { s.apply(HidKeyEvent{0x04, true}); },
       {{"t", "hidKey"}, {"usage", 4}, {"down", true}}},
      {"hidKey left shift", [](InputSink& s) { s.apply(HidKeyEvent{0xE1, false}); },
       {{"t", "hidKey"}, {"mods", {"shift"}}, {"down", false}}},
      {"hidKey right command", [](InputSink& s) { s.apply(HidKeyEvent{0xE7, true}); },
       {{"t", "hidKey"}, {"mods", {"command"}}, {"down", true}}},
      {"hidKey just past the modifiers", [](InputSink& s) { s.apply(HidKeyEvent{0xE8, true}); },
       {{"t", "hidKey"}, {"usage", 0xE8}, {"down", true}}},
      {"releaseAll", [](InputSink& s) { s.releaseAll(); }, {{"t", "releaseAll"}}},
      {"clipboard", [](InputSink& s) { s.setClipboard("https://example.org/x"); },
       {{"t", "clipboard"}, {"text", "https://example.org/x"}}},
      {"display", [](InputSink& s) { s.setDisplay(4294967295u); }, {{"t", "display"}, {"id", 4294967295u}}},
  };
}

TEST(LogSink, WritesOneLinePerCallWithEveryKind) {
  for (const LineCase& c : fullLines()) {
    SCOPED_TRACE(c.what);
    LogFixture log(true);
    c.call(log.sink);
    ASSERT_EQ(log.lines.size(), 1u);
    // With false as the last argument a parse error gives a discarded value instead of an
    // exception, and the next check can print the faulty line.
    const json parsed = json::parse(log.lines[0], nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << log.lines[0];
    EXPECT_EQ(parsed, c.expected) << log.lines[0];
    // The text case contains a line feed, which has to appear escaped or one call would make two
    // lines.
    EXPECT_EQ(log.lines[0].find('\n'), std::string::npos);
  }
}

TEST(LogSink, ExactTextOfALine) {
  LogFixture log(true);
  log.sink.apply(ButtonEvent{MouseButton::left, true});
  log.sink.setClipboard("a/b");
  log.sink.apply(KeyEvent{SpecialKey::tab, Modifiers::command | Modifiers::shift});
  // Parsing would hide member order and escaping, so this test compares the raw strings.
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           R"({"button":"left","down":true,"t":"button"})",
                           R"({"t":"clipboard","text":"a/b"})",
                           R"({"key":"tab","mods":["shift","command"],"t":"key"})",
                       }));
}

TEST(LogSink, WithoutTextTypedContentBecomesThrottledTyping) {
  LogFixture log(false);
  const std::string typing = R"({"t":"typing"})";
  struct Step {
    double at;
    InputEvent event;
    bool writes;
  };
  // The step at 1.0 writes because the wait runs from the last line written, at 0.0. If a dropped
  // event restarted it, the one at 0.999 would silence this step too.
  const Step steps[] = {
      {0.0, KeyEvent{SpecialKey::escape, {}}, true},  // the first one always writes
      {0.5, TextEvent{"secret"}, false},
      {0.999, ShortcutEvent{"c", Modifiers::command}, false},
      {1.0, HidKeyEvent{0x04, true}, true},            // exactly one second later
      {1.5, HidKeyEvent{0xE1, true}, false},           // modifier keys are typing too
      {2.5, TextEvent{"more"}, true},
  };
  for (const Step& step : steps) {
    log.now = step.at;
    // Only the collected lines are reset; the sink keeps its last typing time from step to step.
    log.lines.clear();
    log.sink.apply(step.event);
    EXPECT_EQ(log.lines, step.writes ? std::vector<std::string>{typing} : std::vector<std::string>{})
        << "at " << step.at;
  }
}

TEST(LogSink, WithoutTextOtherCallsAreWrittenInFullAndClipboardWithoutText) {
  for (const LineCase& c : fullLines()) {
    const json& kind = c.expected["t"];
    // These four kinds are the ones apply() turns into typing lines, which the throttling test
    // covers.
    if (kind == "key" || kind == "shortcut" || kind == "text" || kind == "hidKey") continue;
    SCOPED_TRACE(c.what);
    LogFixture log(false);
    c.call(log.sink);
    ASSERT_EQ(log.lines.size(), 1u);
    json expected = c.expected;
    // The line itself must still appear, so the log shows that the clipboard was set but not to
    // what.
    if (kind == "clipboard") expected.erase("text");
    EXPECT_EQ(json::parse(log.lines[0]), expected);
  }
}

TEST(LogSink, ClipboardTextIsKeptWhateverIsLogged) {
  for (bool logText : {true, false}) {
    LogFixture log(logText);
    // A clipboard never set and one set to an empty string must stay distinguishable, hence the
    // check here and the one at the end.
    EXPECT_EQ(log.sink.clipboardText(), std::nullopt);
    log.sink.setClipboard("abc");
    EXPECT_EQ(log.sink.clipboardText(), "abc");
    log.sink.setClipboard("");
    EXPECT_EQ(log.sink.clipboardText(), "");
  }
}

TEST(LogSink, LinesFromManyThreadsStayWhole) {
  std::mutex mutex;
  std::vector<std::string> lines;
  double clock = 0;
  LogSink sink(false, [&clock] { return clock; }, [&](const std::string& line) {
    // The sink calls its writer without holding its own mutex, so the shared vector needs this
    // one.
    std::lock_guard lock(mutex);
    lines.push_back(line);
  });
  constexpr int kThreads = 4;
  constexpr int kCalls = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while the threads run; the sink is shared by
    // reference and outlives them thanks to the joins below.
    threads.emplace_back([&sink, t] {
      for (int i = 0; i < kCalls; ++i) {
        sink.move(t, i);
        sink.apply(TextEvent{"x"});  // all at time 0: one typing line in total
        sink.setClipboard(std::to_string(i));
      }
    });
  }
  // After the joins nothing writes any more, so the lines can be read without the mutex.
  for (auto& thread : threads) thread.join();
  std::size_t typing = 0;
  for (const std::string& line : lines) {
    const json parsed = json::parse(line, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << line;
    if (parsed["t"] == "typing") ++typing;
  }
  EXPECT_EQ(typing, 1u);
  // Each round writes one move and one clipboard line: 2 * 4 * 200 is 1600, and the single typing
  // line makes 1601.
  EXPECT_EQ(lines.size(), 2u * kThreads * kCalls + 1);
}

}  // namespace
}  // namespace qx
