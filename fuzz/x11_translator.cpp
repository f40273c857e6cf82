// Arbitrary posted events into the X translator. What it asks of X must be consistent: a
// release only for what it pressed, nothing held after releaseEverything, motion inside the
// root, at most 50 wheel clicks per axis per event, and no control character typed.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <set>
#include <vector>

#include "fuzz/Check.hpp"
#include "kit/media/X11Translator.hpp"
#include "kit/protocol/Text.hpp"

namespace {

double anyCoordinate(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return in.ConsumeFloatingPoint<double>();
    default: return in.ConsumeFloatingPointInRange<double>(-100, 3000);
  }
}

std::optional<std::int64_t> phase(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return std::nullopt;
  return in.ConsumeIntegralInRange<std::int64_t>(0, 5);
}

qx::PostedEvent anyEvent(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: {
      qx::PostedMouse m;
      m.type = in.ConsumeIntegralInRange<std::uint32_t>(0, 28);
      m.point = {anyCoordinate(in), anyCoordinate(in)};
      m.button = in.ConsumeIntegralInRange<std::uint8_t>(0, 3);
      return m;
    }
    case 1: {
      qx::PostedScroll s;
      s.wheel1 = in.ConsumeIntegral<std::int32_t>();
      s.wheel2 = in.ConsumeBool() ? in.ConsumeIntegral<std::int32_t>() : in.ConsumeIntegralInRange(-30, 30);
      s.scrollPhase = phase(in);
      s.momentumPhase = phase(in);
      return s;
    }
    case 2: return qx::PostedKey{in.ConsumeIntegralInRange<std::uint16_t>(0, 130), in.ConsumeBool(), in.ConsumeIntegral<std::uint32_t>()};
    case 3: return qx::PostedFlags{in.ConsumeIntegralInRange<std::uint16_t>(50, 64), in.ConsumeBool(), in.ConsumeIntegral<std::uint32_t>() & 0xFE0000u};
    case 4: {
      const bool down = in.ConsumeBool();
      const std::string raw = in.ConsumeRandomLengthString(24);
      return qx::PostedText{down, qx::decodeUTF8(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()))};
    }
    default: {
      qx::PostedSystem s;
      s.subtype = static_cast<std::int16_t>(in.ConsumeIntegralInRange(6, 9));
      s.data1 = (in.ConsumeIntegralInRange<std::int64_t>(0, 20) << 16) | (in.ConsumeIntegralInRange<std::int64_t>(9, 12) << 8);
      return s;
    }
  }
}

struct Held {
  std::multiset<int> keys, buttons;
  std::multiset<std::uint32_t> keysyms;
};

void check(const std::vector<qx::XAction>& actions, Held& held, int width, int height) {
  int wheel[8] = {};
  for (const auto& a : actions) {
    if (const auto* m = std::get_if<qx::XMotion>(&a)) {
      CHECK(m->x >= 0 && m->x < width && m->y >= 0 && m->y < height);
    } else if (const auto* b = std::get_if<qx::XButton>(&a)) {
      CHECK(b->button >= 1 && b->button <= 7);
      if (b->button >= 4) {
        if (b->press) ++wheel[b->button];
        continue;
      }
      if (b->press) {
        CHECK(!held.buttons.contains(b->button));
        held.buttons.insert(b->button);
      } else {
        CHECK(held.buttons.contains(b->button));
        held.buttons.erase(b->button);
      }
    } else if (const auto* k = std::get_if<qx::XKey>(&a)) {
      CHECK(k->keycode >= 8);
      if (k->press) {
        held.keys.insert(k->keycode);
      } else {
        CHECK(held.keys.contains(k->keycode));
        held.keys.erase(k->keycode);  // a repeated press is one key down
      }
    } else if (const auto* t = std::get_if<qx::XTypeText>(&a)) {
      CHECK(!t->scalars.empty());
      for (char32_t c : t->scalars) CHECK(qx::generalCategory(c) != qx::GeneralCategory::control);
    } else if (const auto* s = std::get_if<qx::XKeysym>(&a)) {
      if (s->press) {
        CHECK(!held.keysyms.contains(s->keysym));
        held.keysyms.insert(s->keysym);
      } else {
        CHECK(held.keysyms.contains(s->keysym));
        held.keysyms.erase(s->keysym);
      }
    }
  }
  CHECK(wheel[4] + wheel[5] <= 50 && wheel[6] + wheel[7] <= 50);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int width = in.ConsumeIntegralInRange(1, 5000);
  const int height = in.ConsumeIntegralInRange(1, 5000);
  qx::X11Translator t(width, height, in.ConsumeBool());
  Held held;
  std::vector<qx::XAction> out;
  while (in.remaining_bytes() > 0) {
    out.clear();
    if (in.ConsumeIntegralInRange(0, 40) == 0) {
      t.releaseEverything(out);
      check(out, held, std::min(width, 32767), std::min(height, 32767));
      CHECK(held.keys.empty() && held.buttons.empty() && held.keysyms.empty());
      CHECK(t.wheelRestX() == 0 && t.wheelRestY() == 0);
      continue;
    }
    const qx::PostedEvent e = anyEvent(in);
    t.translate(e, out);
    check(out, held, std::min(width, 32767), std::min(height, 32767));
    CHECK(std::abs(t.wheelRestX()) < 10 && std::abs(t.wheelRestY()) < 10);
  }
  out.clear();
  t.releaseEverything(out);
  check(out, held, std::min(width, 32767), std::min(height, 32767));
  CHECK(held.keys.empty() && held.buttons.empty() && held.keysyms.empty());
  CHECK(t.heldKeys().empty() && t.heldButtons().empty() && t.heldKeysyms().empty());
  CHECK(std::holds_alternative<qx::XUnbindSpares>(out.back()));
  return 0;
}
