// A script of sink operations on a recording poster, with a clock, displays and a layout that
// the script changes as it goes. Whatever the script, a final releaseAll leaves the sink holding
// nothing, and the poster was told to let go of everything last.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/Check.hpp"
#include "kit/media/EventSink.hpp"
#include "kit/protocol/Text.hpp"
#include "testing/RecordingPoster.hpp"

namespace {

// Half of the draws (3 to 5) are ordinary values within 500 of zero; the rest are NaN, an infinity
// or any finite double.
double anyDouble(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: return std::nan("");
    case 1: return in.ConsumeBool() ? INFINITY : -INFINITY;
    case 2: return in.ConsumeFloatingPoint<double>();
    default: return in.ConsumeFloatingPointInRange<double>(-500, 500);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  auto poster = std::make_shared<qx::testing::RecordingPoster>();
  double now = 100;
  std::vector<qx::Rect> rects;
  std::uint64_t displayGeneration = 0;
  std::uint64_t layoutGeneration = 0;
  std::optional<std::string> clipboard;
  // The callbacks hold references to the locals above. The sink is declared after those, so it is
  // destroyed first and no callback outlives what it reads.
  qx::EventSink::Providers p;
  p.location = [] { return qx::Point{10, 10}; };
  p.displayRects = [&] { return rects; };
  p.displayRect = [&](std::uint32_t id) -> std::optional<qx::Rect> {
    // A display's ID is its index in rects, so one that was selected earlier disappears when the
    // script shrinks the list.
    if (id < rects.size()) return rects[id];
    return std::nullopt;
  };
  p.displayGeneration = [&] { return displayGeneration; };
  p.layout = [&]() -> std::optional<qx::KeyMap::Layout> {
    // A layout exists only at odd generations: the run starts without one, and each step that
    // raises the generation switches between none and this one.
    if (layoutGeneration % 2 == 0) return std::nullopt;
    return qx::KeyMap::Layout{{"z", 16}, {"y", 6}, {"=", 30}};
  };
  p.layoutGeneration = [&] { return layoutGeneration; };
  p.now = [&] { return now; };
  // Tied to the display generation, so the scroll direction can turn round in the middle of an
  // open scroll.
  p.naturalScrolling = [&] { return displayGeneration % 2 == 0; };
  p.pasteboardSet = [&](const std::string& t) { clipboard = t; };
  p.pasteboardGet = [&] { return clipboard; };
  qx::EventSinkSettings settings;
  if (in.ConsumeBool()) settings.gestures = qx::GestureKeys::linuxDesktop();
  qx::EventSink sink(poster, std::move(p), settings);

  while (in.remaining_bytes() > 0) {
    // From 0 to 0.7 s per step, in milliseconds: a drawn 350 adds 0.35. Several operations may
    // fall on the same instant.
    now += in.ConsumeIntegralInRange(0, 700) / 1000.0;
    switch (in.ConsumeIntegralInRange(0, 16)) {
      case 0: sink.move(anyDouble(in), anyDouble(in)); break;
      case 1: sink.scroll(anyDouble(in), anyDouble(in), static_cast<qx::ScrollPhase>(in.ConsumeIntegralInRange(0, 7))); break;
      case 2: sink.apply(qx::ButtonEvent{static_cast<qx::MouseButton>(in.ConsumeIntegralInRange(0, 3)), in.ConsumeBool()}); break;
      case 3: sink.apply(qx::ClickEvent{static_cast<qx::MouseButton>(in.ConsumeIntegralInRange(0, 2)), in.ConsumeIntegral<std::uint8_t>()}); break;
      case 4: sink.apply(qx::KeyEvent{static_cast<qx::SpecialKey>(in.ConsumeIntegralInRange(0, 27)), qx::Modifiers(in.ConsumeIntegral<std::uint8_t>())}); break;
      case 5: sink.apply(qx::ShortcutEvent{in.ConsumeRandomLengthString(8), qx::Modifiers(in.ConsumeIntegral<std::uint8_t>())}); break;
      case 6: sink.apply(qx::TextEvent{in.ConsumeRandomLengthString(80)}); break;
      case 7: sink.apply(qx::MediaEvent{static_cast<qx::MediaKey>(in.ConsumeIntegralInRange(0, 7))}); break;
      case 8: sink.apply(qx::GestureEvent{static_cast<qx::Gesture>(in.ConsumeIntegralInRange(0, 8))}); break;
      case 9: sink.apply(qx::ScrollPhaseEvent{in.ConsumeBool()}); break;
      case 10: sink.apply(qx::PointerAtEvent{in.ConsumeIntegral<std::uint16_t>(), in.ConsumeIntegral<std::uint16_t>()}); break;
      case 11: sink.apply(qx::HidKeyEvent{static_cast<std::uint16_t>(in.ConsumeIntegralInRange(0, 240)), in.ConsumeBool()}); break;
      // At most three displays exist, with IDs 0 to 2, so 3 and 4 select one that is not there.
      case 12: sink.setDisplay(in.ConsumeIntegralInRange<std::uint32_t>(0, 4)); break;
      // Replaces all displays, perhaps with none. Widths and heights may be negative, and areas
      // may overlap or lie far apart.
      case 13: {
        rects.clear();
        const int n = in.ConsumeIntegralInRange(0, 3);
        for (int i = 0; i < n; ++i)
          rects.push_back(qx::Rect{{in.ConsumeFloatingPointInRange<double>(-4000, 4000), in.ConsumeFloatingPointInRange<double>(-4000, 4000)},
                                   {in.ConsumeFloatingPointInRange<double>(-3000, 3000), in.ConsumeFloatingPointInRange<double>(-3000, 3000)}});
        // About half the time the rects change under an unchanged generation, so a reader that
        // trusts the number alone goes on with the old ones.
        if (in.ConsumeBool()) ++displayGeneration;
        break;
      }
      case 14: ++layoutGeneration; break;
      case 15: sink.setClipboard(in.ConsumeRandomLengthString(40)); break;
      default: sink.releaseAll(); break;
    }
    // Whatever went out was text in pieces of at most 20 UTF-16 units.
    for (const auto& e : poster->events()) {
      // The bound of 80 is looser than 20 units: one UTF-16 unit takes at most three bytes in
      // UTF-8, which makes 60.
      if (const auto* t = std::get_if<qx::PostedText>(&e)) CHECK(!t->text.empty() && t->text.size() <= 80);
      // Moves and scrolls are fed NaN on purpose, so this shows that none of it reaches a posted
      // point.
      if (const auto* m = std::get_if<qx::PostedMouse>(&e)) CHECK(!std::isnan(m->point.x) && !std::isnan(m->point.y));
    }
    // Emptied after each step, so a step is checked on its own output and the checks on entries at
    // the end see only what was posted after the loop.
    poster->clear();
  }
  // The script sets the clipboard to arbitrary bytes, yet what the sink returns from it must be
  // valid UTF-8 or nothing.
  if (const auto t = sink.clipboardText()) CHECK(qx::isValidUTF8(*t));
  // Runs even if the script was empty or has just released everything; the checks below still
  // require a posted release, so releaseAll may not skip it when nothing is held.
  sink.releaseAll();
  CHECK(sink.held().empty());
  CHECK(sink.keysHeld().empty());
  CHECK(sink.modifiersDown() == 0);
  CHECK(!sink.openScroll().has_value());
  // Leftover scroll distance must be exactly zero, or it would be added to the next scroll.
  CHECK(sink.scrollRest().x == 0 && sink.scrollRest().y == 0);
  CHECK(!poster->entries().empty());
  CHECK(std::holds_alternative<qx::testing::RecordingPoster::ReleaseEverything>(poster->entries().back()));
  return 0;
}
