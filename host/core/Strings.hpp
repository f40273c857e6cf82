#pragma once
// The app's fixed texts. Each is its own English key; there is no table of translations yet, so
// a key is shown as it is. Values enter a text only through format, never by editing the key.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace qx::Strings {

// A name (shown unchanged) or a count.
using Arg = std::variant<std::string_view, std::int64_t>;

// The localised text of key; today the key itself.
std::string text(std::string_view key);

// The key's text with each "%@" and "%lld", left to right, replaced by the next argument in one
// pass: an argument is never scanned again, so a name holding "%@" stays as it is. A placeholder
// without an argument is kept literally; extra arguments are ignored.
std::string format(std::string_view key, std::initializer_list<Arg> args);

// Keys the model and the entry use.
inline constexpr std::string_view ownerReason = "allow connections to this Mac from outside your home network";
inline constexpr std::string_view someoneIsConnected = "Someone is connected";
inline constexpr std::string_view connectionCheck = "Connection check";
inline constexpr std::string_view quit = "Quit";

}  // namespace qx::Strings
