/*
 * Translates between characters, key codes, HID usages, X keycodes and modifier flags. Fixed
 * tables hold the data, and the lookup maps are built from them on first use and then shared
 * unchanged. A named layout goes through XKB: layout() validates the id, compiles the keymap, and
 * layoutFromKeyText asks it for the text of each key code that xKeycode can translate. The
 * resulting Layout, like the built-in one, maps a character to a key code and is what keyCode
 * searches.
 */
#include "kit/media/KeyMap.hpp"

#include <array>
#include <utility>

#include "kit/media/EventPoster.hpp"
#include "kit/protocol/Text.hpp"
#include "platform/keyboard/LinuxKeyCodes.hpp"
#include "platform/keyboard/XkbNamedKeymap.hpp"

namespace qx::KeyMap {
namespace {

// Key code first, HID usage second. No code and no usage occurs twice, which lets the same table
// fill both lookup maps; with a repeat, emplace would keep the earlier pair and drop the later.
constexpr std::pair<std::uint16_t, std::uint16_t> kUsagePairs[] = {
    {0, 4},     {1, 22},    {2, 7},     {3, 9},     {4, 11},    {5, 10},    {6, 29},    {7, 27},
    {8, 6},     {9, 25},    {10, 100},  {11, 5},    {12, 20},   {13, 26},   {14, 8},    {15, 21},
    {16, 28},   {17, 23},   {18, 30},   {19, 31},   {20, 32},   {21, 33},   {22, 35},   {23, 34},
    {24, 46},   {25, 38},   {26, 36},   {27, 45},   {28, 37},   {29, 39},   {30, 48},   {31, 18},
    {32, 24},   {33, 47},   {34, 12},   {35, 19},   {36, 40},   {37, 15},   {38, 13},   {39, 52},
    {40, 14},   {41, 51},   {42, 49},   {43, 54},   {44, 56},   {45, 17},   {46, 16},   {47, 55},
    {48, 43},   {49, 44},   {50, 53},   {51, 42},   {53, 41},   {54, 231},  {55, 227},  {56, 225},
    {57, 57},   {58, 226},  {59, 224},  {60, 229},  {61, 230},  {62, 228},  {64, 108},  {65, 99},
    {67, 85},   {69, 87},   {71, 83},   {75, 84},   {76, 88},   {78, 86},   {79, 109},  {80, 110},
    {81, 103},  {82, 98},   {83, 89},   {84, 90},   {85, 91},   {86, 92},   {87, 93},   {88, 94},
    {89, 95},   {90, 111},  {91, 96},   {92, 97},   {93, 137},  {94, 135},  {95, 133},  {96, 62},
    {97, 63},   {98, 64},   {99, 60},   {100, 65},  {101, 66},  {102, 145}, {103, 68},  {104, 144},
    {105, 104}, {106, 107}, {107, 105}, {109, 67},  {110, 101}, {111, 69},  {113, 106}, {114, 73},
    {115, 74},  {116, 75},  {117, 76},  {118, 61},  {119, 77},  {120, 59},  {121, 78},  {122, 58},
    {123, 80},  {124, 79},  {125, 81},  {126, 82},
};
static_assert(std::size(kUsagePairs) == 116);

constexpr std::pair<const char*, std::uint16_t> kBuiltIn[] = {
    {"a", 0},  {"s", 1},  {"d", 2},  {"f", 3},  {"h", 4},  {"g", 5},  {"z", 6},  {"x", 7},
    {"c", 8},  {"v", 9},  {"b", 11}, {"q", 12}, {"w", 13}, {"e", 14}, {"r", 15}, {"y", 16},
    {"t", 17}, {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"6", 22}, {"5", 23}, {"=", 24},
    {"9", 25}, {"7", 26}, {"-", 27}, {"8", 28}, {"0", 29}, {"]", 30}, {"o", 31}, {"u", 32},
    {"[", 33}, {"i", 34}, {"p", 35}, {"l", 37}, {"j", 38}, {"'", 39}, {"k", 40}, {";", 41},
    {"\\", 42}, {",", 43}, {"/", 44}, {"n", 45}, {"m", 46}, {".", 47}, {" ", 49}, {"`", 50},
};
static_assert(std::size(kBuiltIn) == 48);

constexpr std::uint64_t kFn = EventFlags::function;
constexpr std::uint64_t kArrow = EventFlags::function | EventFlags::numericPad;

// In SpecialKey order.
constexpr std::array<SpecialKeyCode, 26> kSpecial{{
    {53, 0},     {48, 0},     {36, 0},     {51, 0},     {117, kFn},  {49, 0},     {123, kArrow},
    {124, kArrow}, {126, kArrow}, {125, kArrow}, {115, kFn}, {119, kFn}, {116, kFn}, {121, kFn},
    {122, kFn},  {120, kFn},  {99, kFn},   {118, kFn},  {96, kFn},   {97, kFn},   {98, kFn},
    {100, kFn},  {101, kFn},  {109, kFn},  {103, kFn},  {111, kFn},
}};

// The row order is the order in which keyCodes returns the codes: command, shift, option, control,
// function.
constexpr ModifierKey kModifierKeys[] = {
    {Modifiers::command, 55, EventFlags::command}, {Modifiers::shift, 56, EventFlags::shift},
    {Modifiers::option, 58, EventFlags::option},   {Modifiers::control, 59, EventFlags::control},
    {Modifiers::function, 63, EventFlags::function},
};

// Accepts name or name(variant) made of ASCII letters, digits and underscores, at most 64 bytes.
// For de(nodeadkeys), layout is de and variant the 10 characters inside. The results are views
// into id, so they live only as long as its characters, and they count only when the function
// returns true: layout is set before the variant is checked.
bool validLayoutId(std::string_view id, std::string_view& layout, std::string_view& variant) {
  if (id.empty() || id.size() > 64) return false;
  const auto word = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  std::size_t i = 0;
  while (i < id.size() && word(id[i])) ++i;
  if (i == 0) return false;
  layout = id.substr(0, i);
  variant = {};
  if (i == id.size()) return true;
  if (id[i] != '(' || id.back() != ')') return false;
  // The check above puts ( at i and ) at the end, so the size is at least i + 2 and the
  // subtraction cannot wrap.
  const std::string_view inner = id.substr(i + 1, id.size() - i - 2);
  if (inner.empty()) return false;
  for (char c : inner)
    if (!word(c)) return false;
  variant = inner;
  return true;
}

}  // namespace

const std::unordered_map<std::uint16_t, std::uint16_t>& hidUsageByKeyCode() {
  static const auto map = [] {
    std::unordered_map<std::uint16_t, std::uint16_t> m;
    for (const auto& [code, usage] : kUsagePairs) m.emplace(code, usage);
    return m;
  }();
  return map;
}

const std::unordered_map<std::uint16_t, std::uint16_t>& keyCodeByHidUsage() {
  static const auto map = [] {
    std::unordered_map<std::uint16_t, std::uint16_t> m;
    for (const auto& [code, usage] : kUsagePairs) m.emplace(usage, code);
    return m;
  }();
  return map;
}

const Layout& builtInLayout() {
  static const Layout map = [] {
    Layout m;
    for (const auto& [character, code] : kBuiltIn) m.emplace(character, code);
    return m;
  }();
  return map;
}

// The enum value is the index into kSpecial, so the two orders must match. A value past the end
// gives a default SpecialKeyCode.
SpecialKeyCode specialKeyCode(SpecialKey key) {
  const auto i = static_cast<std::size_t>(key);
  return i < kSpecial.size() ? kSpecial[i] : SpecialKeyCode{};
}

std::optional<std::uint16_t> keyCode(std::string_view character, const Layout& map) {
  // The exact character wins; only then is the lowercase form tried. With the built-in layout, A
  // is not found, a is, and the result is 0.
  if (auto it = map.find(std::string(character)); it != map.end()) return it->second;
  const std::string lower = lowercased(character);
  if (lower.empty()) return std::nullopt;
  if (auto it = map.find(firstGrapheme(lower)); it != map.end()) return it->second;
  return std::nullopt;
}

std::span<const ModifierKey> modifierKeys() { return kModifierKeys; }

std::vector<std::uint16_t> keyCodes(Modifiers modifiers) {
  std::vector<std::uint16_t> codes;
  for (const auto& k : kModifierKeys)
    if (modifiers.contains(k.member)) codes.push_back(k.code);
  return codes;
}

std::uint64_t flags(Modifiers modifiers) {
  std::uint64_t f = 0;
  for (const auto& k : kModifierKeys)
    if (modifiers.contains(k.member)) f |= k.flag;
  return f;
}

std::optional<std::uint8_t> xKeycode(std::uint16_t keyCode) {
  const auto& usages = hidUsageByKeyCode();
  const auto it = usages.find(keyCode);
  if (it == usages.end()) return std::nullopt;
  const auto evdev = LinuxKeyCodes::evdevCode(it->second);
  // X keycodes are one byte, so a sum over 255 is refused before the cast could cut it down to
  // another key's code.
  if (!evdev || *evdev + LinuxKeyCodes::xKeycodeOffset > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*evdev + LinuxKeyCodes::xKeycodeOffset);
}

Layout layoutFromKeyText(const std::function<std::string(std::uint8_t xKeycode)>& keyText) {
  Layout map;
  // The codes in kUsagePairs end at 126, so 0 to 127 covers every one that xKeycode can translate.
  for (std::uint16_t code = 0; code < 128; ++code) {
    const auto x = xKeycode(code);
    if (!x) continue;
    const std::string text = keyText(*x);
    if (text.empty() || !isValidUTF8(text)) continue;
    // Codes rise, so if 18 and 83 both give the text 1, the entry stays 18.
    map.emplace(firstGrapheme(text), code);  // emplace keeps the lower code
  }
  return map;
}

std::optional<Layout> layout(std::string_view id, std::optional<std::uint32_t> /*keyboardType*/) {
  std::string_view name;
  std::string_view variant;
  // Checked before XKB gets the names, so an id with other characters, such as a slash, yields
  // nothing without a compile.
  if (!validLayoutId(id, name, variant)) return std::nullopt;
  const auto keymap = XkbNamedKeymap::compile(name, variant);
  if (!keymap) return std::nullopt;
  return layoutFromKeyText([&](std::uint8_t x) { return keymap->keyText(x); });
}

}  // namespace qx::KeyMap
