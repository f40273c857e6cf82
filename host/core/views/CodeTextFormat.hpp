#pragma once
// How the pairing code is shown and spoken.
#include <string>
#include <string_view>

namespace qx {

class CodeTextFormat {
 public:
  // Hyphens drawn as spaces.
  static std::string display(std::string_view code);
  // Every user-perceived character, hyphens included, joined by single spaces.
  static std::string spoken(std::string_view code);
};

}  // namespace qx
