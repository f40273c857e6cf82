// Key presses from arbitrary bytes: usage (4 bytes, signed), modifier byte, the length of the
// typed characters, the typed characters, then the characters without modifiers. Whatever comes
// out is a named key, one whole character of valid UTF-8 as a shortcut, or typeable text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/Check.hpp"
#include "kit/media/HIDKeys.hpp"
#include "kit/protocol/Text.hpp"

namespace {

using namespace qx;
using qx::fuzz::scalars;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  std::int32_t usage;
  std::memcpy(&usage, data, 4);
  const Modifiers modifiers{data[4]};
  const std::size_t typedLength = std::min<std::size_t>(data[5], size - 6);
  const std::string characters(reinterpret_cast<const char*>(data + 6), typedLength);
  const std::string ignoring(reinterpret_cast<const char*>(data + 6 + typedLength), size - 6 - typedLength);

  const auto result = HIDKeys::event(usage, characters, ignoring, modifiers);
  if (usage >= 224 && usage <= 231) CHECK(!result);
  if (!result) return 0;

  const bool shortcutHeld = modifiers.contains(Modifiers::control) || modifiers.contains(Modifiers::command);
  if (auto* k = std::get_if<KeyEvent>(&*result)) {
    CHECK(k->modifiers == modifiers);
    CHECK(usage >= 0 && usage <= 0xFFFF);
    const auto& map = HIDKeys::specialKeyByHidUsage();
    const auto it = map.find(static_cast<std::uint16_t>(usage));
    CHECK(it != map.end() && it->second == k->key);
    CHECK(k->key != SpecialKey::space || shortcutHeld);
  } else if (auto* s = std::get_if<ShortcutEvent>(&*result)) {
    CHECK(shortcutHeld);
    CHECK(s->modifiers == modifiers);
    CHECK(isValidUTF8(s->character));
    CHECK(graphemeCount(s->character) == 1);
    CHECK(s->character == firstGrapheme(lowercased(ignoring)));
  } else if (auto* t = std::get_if<TextEvent>(&*result)) {
    CHECK(!shortcutHeld);
    CHECK(t->text == characters);
    CHECK(!t->text.empty() && isValidUTF8(t->text));
    for (char32_t cp : qx::fuzz::scalars(t->text)) {
      CHECK(generalCategory(cp) != GeneralCategory::control);
      CHECK(!(cp >= 0xF700 && cp <= 0xF8FF));
    }
  } else {
    CHECK(false);
  }
  return 0;
}
