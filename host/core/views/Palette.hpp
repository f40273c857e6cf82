#pragma once
// The app's colours as plain data: fourteen named colours with a light and a dark value, and the
// few fixed colours. The widgets turn these into QColor; nothing here knows Qt.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qx {

enum class Appearance : std::uint8_t { light, dark };

// "light" or "dark"; anything else is no answer.
std::optional<Appearance> appearanceFromName(std::string_view name);

struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;
  Rgba withAlpha(double alpha) const { return Rgba{r, g, b, a * alpha}; }
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

enum class ColorName : std::uint8_t {
  paper,
  paperTint,
  ink,
  inkMuted,
  cobalt,
  cobaltInk,
  cobaltDeep,
  paperShade,
  cobaltSoft,
  hairline,
  dangerInk,
  goodInk,
  danger,
  onCobalt,
};
inline constexpr std::size_t colorNameCount = 14;

struct PaletteEntry {
  ColorName name;
  std::string_view key;  // the name in lower camel case, for maps and tests
  Rgba light;
  Rgba dark;
};

class Palette {
 public:
  static const std::array<PaletteEntry, colorNameCount>& entries();
  static Rgba resolve(ColorName name, Appearance appearance);
  static std::string_view key(ColorName name);
  static std::optional<ColorName> fromKey(std::string_view key);

  // Fixed colours, the same in both appearances.
  static constexpr Rgba white{1, 1, 1, 1};
  static constexpr Rgba black{0, 0, 0, 1};
  static constexpr Rgba knobShadow{0, 0, 0, 0.18};
  static constexpr Rgba orange{1.0, 0.584, 0.0, 1};
  static constexpr Rgba clear{0, 0, 0, 0};
  static constexpr Rgba brandBlue{29.0 / 255, 63.0 / 255, 158.0 / 255, 1};
  static constexpr Rgba alarmRed{179.0 / 255, 38.0 / 255, 30.0 / 255, 1};
};

}  // namespace qx
