/*
 * Splits text into the units a reader sees as single characters, using ICU's character iterator
 * with the root locale.
 */
#include "host/core/views/TextBreaks.hpp"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "kit/protocol/Text.hpp"

namespace qx {

std::vector<std::string> graphemeClusters(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  const std::string clean = isValidUTF8(text) ? std::string(text)
                                              : decodeUTF8({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(clean.data(), static_cast<int32_t>(clean.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without an iterator the whole text comes back as one piece, so nothing is lost.
  if (U_FAILURE(status) || !it) {
    out.push_back(clean);
    return out;
  }
  it->setText(u);
  int32_t start = it->first();
  // The boundaries are UTF-16 offsets into u, so pieces are cut from u and not from clean's bytes.
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    std::string piece;
    u.tempSubStringBetween(start, end).toUTF8String(piece);
    out.push_back(std::move(piece));
  }
  return out;
}

}  // namespace qx
