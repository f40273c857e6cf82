#pragma once
#include <string_view>

namespace qx {

// The symbol that stands for a device, chosen from words in its name (any case).
std::string_view deviceSymbol(std::string_view name);

}  // namespace qx
