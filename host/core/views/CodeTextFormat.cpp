/*
 * Rewrites a pairing code as text: display turns AB-C into AB C, and spoken gives A B - C,
 * splitting by grapheme cluster so combined characters stay whole.
 */
#include "host/core/views/CodeTextFormat.hpp"

#include <algorithm>

#include "host/core/views/TextBreaks.hpp"

namespace qx {

std::string CodeTextFormat::display(std::string_view code) {
  std::string out(code);
  std::replace(out.begin(), out.end(), '-', ' ');
  return out;
}

std::string CodeTextFormat::spoken(std::string_view code) {
  std::string out;
  for (const auto& cluster : graphemeClusters(code)) {
    if (!out.empty()) out += ' ';
    out += cluster;
  }
  return out;
}

}  // namespace qx
