/*
 * Holds the one table behind the named colours and answers lookups from it. Resolving a colour or
 * asking for its key indexes the table by the enum value, while finding a colour from its key
 * scans the rows. The light values of cobalt and danger reuse the fixed brand constants, so each
 * pair stays equal by construction.
 */
#include "host/core/views/Palette.hpp"

namespace qx {

std::optional<Appearance> appearanceFromName(std::string_view name) {
  if (name == "light") return Appearance::light;
  if (name == "dark") return Appearance::dark;
  return std::nullopt;
}

namespace {

constexpr Rgba rgb(double r, double g, double b) { return Rgba{r, g, b, 1}; }

// Rows must stand in the order of ColorName, since resolve and key use the enum value as the
// index: inkMuted is 3 and reads the fourth row. The array size rejects a surplus row at compile
// time but does not notice two swapped ones.
constexpr std::array<PaletteEntry, colorNameCount> table{{
    {ColorName::paper, "paper", rgb(1, 1, 1), rgb(0.051, 0.0745, 0.1882)},
    {ColorName::paperTint, "paperTint", rgb(0.9608, 0.9686, 0.9882), rgb(0.0784, 0.1059, 0.2392)},
    {ColorName::ink, "ink", rgb(0.0706, 0.102, 0.2392), rgb(0.949, 0.9608, 0.9922)},
    {ColorName::inkMuted, "inkMuted", rgb(0.298, 0.3333, 0.4706), rgb(0.6824, 0.7216, 0.8549)},
    {ColorName::cobalt, "cobalt", Palette::brandBlue, rgb(0.2431, 0.3765, 0.8157)},
    {ColorName::cobaltInk, "cobaltInk", rgb(0.1137, 0.2471, 0.6196), rgb(0.6627, 0.7451, 0.9608)},
    {ColorName::cobaltDeep, "cobaltDeep", rgb(0.0745, 0.1569, 0.4196), rgb(0.1059, 0.1647, 0.4)},
    {ColorName::paperShade, "paperShade", rgb(0.9137, 0.9333, 0.9804), rgb(0.1098, 0.1451, 0.3137)},
    {ColorName::cobaltSoft, "cobaltSoft", rgb(0.6235, 0.7059, 0.902), rgb(0.4078, 0.502, 0.7686)},
    {ColorName::hairline, "hairline", rgb(0.8353, 0.8667, 0.9451), rgb(0.1686, 0.2157, 0.4078)},
    {ColorName::dangerInk, "dangerInk", rgb(0.702, 0.149, 0.1176), rgb(1, 0.4784, 0.4314)},
    {ColorName::goodInk, "goodInk", rgb(0.1176, 0.4784, 0.3216), rgb(0.3608, 0.7961, 0.5922)},
    {ColorName::danger, "danger", Palette::alarmRed, rgb(0.7686, 0.2039, 0.1647)},
    {ColorName::onCobalt, "onCobalt", rgb(1, 1, 1), rgb(1, 1, 1)},
}};

}  // namespace

const std::array<PaletteEntry, colorNameCount>& Palette::entries() { return table; }

Rgba Palette::resolve(ColorName name, Appearance appearance) {
  const auto& entry = table[static_cast<std::size_t>(name)];
  return appearance == Appearance::dark ? entry.dark : entry.light;
}

std::string_view Palette::key(ColorName name) { return table[static_cast<std::size_t>(name)].key; }

// The match is exact and case-sensitive; an unknown key gives nullopt.
std::optional<ColorName> Palette::fromKey(std::string_view key) {
  for (const auto& entry : table)
    if (entry.key == key) return entry.name;
  return std::nullopt;
}

}  // namespace qx
