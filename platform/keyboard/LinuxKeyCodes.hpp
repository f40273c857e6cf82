#pragma once
// USB HID keyboard usages to Linux input-event codes, the table the kernel's HID driver uses.
// An X server with evdev numbering (Xorg evdev or libinput, Xwayland, Xvfb) gives each key the
// keycode evdev + 8.
#include <cstdint>
#include <optional>

namespace qx::LinuxKeyCodes {

inline constexpr std::uint16_t xKeycodeOffset = 8;

// Input-event codes by name (linux/input-event-codes.h), for the keys code refers to.
inline constexpr std::uint16_t KEY_ESC = 1;
inline constexpr std::uint16_t KEY_ENTER = 28;
inline constexpr std::uint16_t KEY_A = 30;
inline constexpr std::uint16_t KEY_LEFTCTRL = 29;
inline constexpr std::uint16_t KEY_LEFTSHIFT = 42;
inline constexpr std::uint16_t KEY_LEFTALT = 56;
inline constexpr std::uint16_t KEY_LEFTMETA = 125;

// The evdev code of a keyboard-page usage; nothing for a usage the table leaves unmapped.
std::optional<std::uint16_t> evdevCode(std::uint16_t hidUsage);

}  // namespace qx::LinuxKeyCodes
