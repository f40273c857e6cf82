#include "platform/keyboard/LinuxKeyCodes.hpp"

#include <array>

namespace qx::LinuxKeyCodes {
namespace {

constexpr std::uint8_t n = 0;  // no evdev code

// Indexed by usage 0x00..0xFF.
constexpr std::array<std::uint8_t, 256> kTable{{
    n,   n,   n,   n,   30,  48,  46,  32,  18,  33,  34,  35,  23,  36,  37,  38,   // 0x00
    50,  49,  24,  25,  16,  19,  31,  20,  22,  47,  17,  45,  21,  44,  2,   3,    // 0x10
    4,   5,   6,   7,   8,   9,   10,  11,  28,  1,   14,  15,  57,  12,  13,  26,   // 0x20
    27,  43,  43,  39,  40,  41,  51,  52,  53,  58,  59,  60,  61,  62,  63,  64,   // 0x30
    65,  66,  67,  68,  87,  88,  99,  70,  119, 110, 102, 104, 111, 107, 109, 106,  // 0x40
    105, 108, 103, 69,  98,  55,  74,  78,  96,  79,  80,  81,  75,  76,  77,  71,   // 0x50
    72,  73,  82,  83,  86,  127, 116, 117, 183, 184, 185, 186, 187, 188, 189, 190,  // 0x60
    191, 192, 193, 194, 134, 138, 130, 132, 128, 129, 131, 137, 133, 135, 136, 113,  // 0x70
    115, 114, n,   n,   n,   121, n,   89,  93,  124, 92,  94,  95,  n,   n,   n,    // 0x80
    122, 123, 90,  91,  85,  n,   n,   n,   n,   n,   n,   n,   111, n,   n,   n,    // 0x90
    n,   n,   n,   n,   n,   n,   n,   n,   n,   n,   n,   n,   n,   n,   n,   n,    // 0xA0
    n,   n,   n,   n,   n,   n,   179, 180, n,   n,   n,   n,   n,   n,   n,   n,    // 0xB0
    n,   n,   n,   n,   n,   n,   n,   n,   n,   n,   n,   n,   n,   n,   n,   n,    // 0xC0
    n,   n,   n,   n,   n,   n,   n,   n,   111, n,   n,   n,   n,   n,   n,   n,    // 0xD0
    29,  42,  56,  125, 97,  54,  100, 126, 164, 166, 165, 163, 161, 115, 114, 113,  // 0xE0
    150, 158, 159, 128, 136, 177, 178, 176, 142, 152, 173, 140, n,   n,   n,   n,    // 0xF0
}};

}  // namespace

std::optional<std::uint16_t> evdevCode(std::uint16_t hidUsage) {
  if (hidUsage >= kTable.size() || kTable[hidUsage] == n) return std::nullopt;
  return kTable[hidUsage];
}

}  // namespace qx::LinuxKeyCodes
