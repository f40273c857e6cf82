// Text helpers on arbitrary bytes: lenient decoding first, then every helper on the result.
// Byte 0 is the byte limit, byte 1 the piece length; the rest is the text.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/Check.hpp"
#include "kit/protocol/Hex.hpp"
#include "kit/protocol/Text.hpp"

namespace {

using namespace qx;

bool isBidiControl(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

// Scalars from U+10000 up need a surrogate pair, so "a" followed by U+1F600 counts as 3 units.
std::size_t utf16Units(std::string_view text) {
  std::size_t units = 0;
  for (char32_t cp : fuzz::scalars(text)) units += cp >= 0x10000 ? 2 : 1;
  return units;
}

// Tab is named on its own because its Unicode category is control, not space separator.
bool isEdgeSpace(char32_t cp) {
  return cp == U'\t' || generalCategory(cp) == GeneralCategory::spaceSeparator;
}

// Changes A to Z only and leaves other bytes alone, which is enough to compare hex digits.
std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t limit = size > 0 ? data[0] : 0;
  // The length runs from 0 to 47, zero included; an input without a second byte uses 20.
  const std::size_t pieceLength = size > 1 ? data[1] % 48 : 20;
  // With two bytes or fewer the view starts at the end of the input and is empty.
  const std::span<const std::uint8_t> raw(data + (size > 2 ? 2 : size), size - (size > 2 ? 2 : size));
  const std::string_view rawText(reinterpret_cast<const char*>(raw.data()), raw.size());

  const std::string text = decodeUTF8(raw);
  CHECK(isValidUTF8(text));
  // Decoding must leave valid input as it is and must change invalid input, so the two sides agree
  // in both directions.
  CHECK(isValidUTF8(rawText) == (text == rawText));

  if (const auto bytes = hexData(text)) CHECK(hexString(*bytes) == asciiLower(text));

  const auto parts = pieces(text, pieceLength);
  std::string joined;
  for (const std::string& part : parts) {
    CHECK(!part.empty());
    // A scalar is not split, so a piece may exceed the limit when it holds just one: U+1F600 takes
    // 2 units even if the length is 1.
    CHECK(utf16Units(part) <= pieceLength || fuzz::scalars(part).size() == 1);
    joined += part;
  }
  CHECK(joined == text);

  const std::string prefix = utf8Prefix(text, limit);
  CHECK(prefix.size() <= limit);
  CHECK(std::string_view(text).starts_with(prefix));
  CHECK(utf8Prefix(prefix, limit) == prefix);
  // A larger limit may only extend the prefix, not pick a different one.
  CHECK(std::string_view(utf8Prefix(text, limit + 7)).starts_with(prefix));

  const std::string cleaned = cleanName(text, limit);
  CHECK(isValidUTF8(cleaned));
  // The limit and the trimming must hold together: "ab cd" cut at 3 bytes would end in a space,
  // which the edge check below rejects.
  CHECK(cleaned.size() <= limit);
  const std::u32string cleanedScalars = fuzz::scalars(cleaned);
  for (char32_t cp : cleanedScalars) {
    CHECK(!isBidiControl(cp));
    const GeneralCategory category = generalCategory(cp);
    CHECK(category != GeneralCategory::control && category != GeneralCategory::lineSeparator &&
          category != GeneralCategory::paragraphSeparator);
  }
  if (!cleanedScalars.empty()) {
    CHECK(!isEdgeSpace(cleanedScalars.front()));
    CHECK(!isEdgeSpace(cleanedScalars.back()));
  }
  // Cleaning a second time must change nothing, so a stored name stays stable when it is cleaned
  // again.
  CHECK(cleanName(cleaned, limit) == cleaned);

  const std::string first = firstGrapheme(text);
  CHECK(std::string_view(text).starts_with(first));
  CHECK(first.empty() == text.empty());
  const std::size_t count = graphemeCount(text);
  // A grapheme holds at least one scalar, so there cannot be more graphemes than scalars.
  CHECK(count <= fuzz::scalars(text).size());
  CHECK((count == 0) == text.empty());

  CHECK(canonicallyEqual(text, text));
  const std::string compatible = nfkc(text);
  CHECK(isValidUTF8(compatible));
  CHECK(nfkc(compatible) == compatible);
  CHECK(isValidUTF8(lowercased(text)));
  CHECK(isValidUTF8(uppercased(text)));
  return 0;
}
