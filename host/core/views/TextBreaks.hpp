#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qx {

// The extended grapheme clusters of UTF-8 text (ill-formed bytes read as U+FFFD).
std::vector<std::string> graphemeClusters(std::string_view text);

}  // namespace qx
