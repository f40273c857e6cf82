#pragma once
// Unicode text helpers. Every function taking std::string_view expects valid UTF-8 (decoders
// validate peer text before it gets here); debug builds assert it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

// The Unicode general categories, in the order of the Unicode Character Database.
enum class GeneralCategory : std::uint8_t {
  uppercaseLetter,       // Lu
  lowercaseLetter,       // Ll
  titlecaseLetter,       // Lt
  modifierLetter,        // Lm
  otherLetter,           // Lo
  nonspacingMark,        // Mn
  spacingMark,           // Mc
  enclosingMark,         // Me
  decimalNumber,         // Nd
  letterNumber,          // Nl
  otherNumber,           // No
  connectorPunctuation,  // Pc
  dashPunctuation,       // Pd
  openPunctuation,       // Ps
  closePunctuation,      // Pe
  initialPunctuation,    // Pi
  finalPunctuation,      // Pf
  otherPunctuation,      // Po
  mathSymbol,            // Sm
  currencySymbol,        // Sc
  modifierSymbol,        // Sk
  otherSymbol,           // So
  spaceSeparator,        // Zs
  lineSeparator,         // Zl
  paragraphSeparator,    // Zp
  control,               // Cc
  format,                // Cf
  surrogate,             // Cs
  privateUse,            // Co
  unassigned,            // Cn
};

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF, no
// truncated sequence.
bool isValidUTF8(std::string_view bytes);

// Lenient decoding: each maximal ill-formed subpart becomes one U+FFFD. Never fails.
std::string decodeUTF8(std::span<const std::uint8_t> bytes);

// The scalars of any bytes, read as decodeUTF8 reads them (U+FFFD per maximal ill-formed
// subpart).
std::u32string scalars(std::string_view bytes);
// Appends the UTF-8 form of a scalar; a surrogate or a value above U+10FFFF appends U+FFFD.
void appendUTF8(std::string& out, char32_t scalar);

// The longest run of whole user-perceived characters (extended grapheme clusters) from the
// start whose UTF-8 fits in maxBytes; empty when the first one alone is longer.
std::string utf8Prefix(std::string_view text, std::size_t maxBytes);

// A name from the other side made fit to show and store: direction controls dropped, line
// breaks and control characters turned into spaces, outer white space trimmed, cut to maxBytes.
std::string cleanName(std::string_view text, std::size_t maxBytes);

// Cuts text into pieces of at most maxUTF16 UTF-16 units, breaking a character only when it
// alone is longer than a piece (then between its scalars). Never returns an empty piece.
std::vector<std::string> pieces(std::string_view text, std::size_t maxUTF16);

// The first extended grapheme cluster (empty for empty text).
std::string firstGrapheme(std::string_view text);
std::size_t graphemeCount(std::string_view text);

// Canonical equivalence: equal NFC forms.
bool canonicallyEqual(std::string_view a, std::string_view b);

// Case mapping of the root locale, independent of the process locale.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// Canonical composition (NFC) and compatibility composition (NFKC).
std::string nfc(std::string_view text);
std::string nfkc(std::string_view text);

// unassigned for anything that is not a code point.
GeneralCategory generalCategory(char32_t codePoint);

}  // namespace qx
