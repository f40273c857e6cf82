#pragma once
// A text as the views show it: plain (what tests and screen readers see) and drawn (the same
// with every name argument as an isolated run, so a right-to-left name never reorders the
// sentence around it).
#include <cstdint>
#include <string>
#include <string_view>

namespace qx {

struct ViewText {
  std::string plain;
  std::string drawn;
  friend bool operator==(const ViewText&, const ViewText&) = default;
};

// A fixed text.
ViewText keyed(std::string_view key);
// A key with one name argument.
ViewText named(std::string_view key, std::string_view name);
// A key with two name arguments.
ViewText named2(std::string_view key, std::string_view first, std::string_view second);
// A key with one count argument.
ViewText counted(std::string_view key, std::int64_t count);
// A name shown as it is (not a key), still isolated when drawn.
ViewText verbatim(std::string_view name);

inline constexpr std::string_view firstStrongIsolate = "\u2068";
inline constexpr std::string_view popDirectionalIsolate = "\u2069";

}  // namespace qx
