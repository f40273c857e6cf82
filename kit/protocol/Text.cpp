/*
 * Decodes, validates, cuts, cleans, normalizes and classifies UTF-8 text. Everything that reads
 * scalars goes through decodeOne, so validation, lenient decoding and scalars() agree on where an
 * ill-formed part ends. Cutting and counting by character go through Graphemes, which borrows one
 * ICU iterator per thread; a function holding one must not call another that opens its own.
 * Normalization, case mapping and categories are passed to ICU, and an ICU failure there or in the
 * iterator ends the process rather than returning a wrong result.
 */
#include "kit/protocol/Text.hpp"

#include <cassert>
#include <cstdlib>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

namespace qx {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
// The largest size_t, so it can't be mistaken for an offset into a text.
constexpr std::size_t kNoBoundary = static_cast<std::size_t>(-1);

// Reads one sequence at p (n > 0 bytes available). Returns the bytes consumed; cp is the scalar,
// or kInvalid when those bytes are a maximal ill-formed subpart.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// The first byte gives the length and the top bits; each further byte adds six bits. E2 82 AC
// starts with value 2, becomes 0x82, then 0x20AC. Overlong forms, surrogates and values above
// U+10FFFF are caught by narrowing the range of the second byte, so no check of the finished value
// is needed.
std::size_t decodeOne(const std::uint8_t* p, std::size_t n, char32_t& cp) {
  const std::uint8_t b0 = p[0];
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t length = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  char32_t value = 0;
  // C0 and C1 are left out because they could only start overlong forms of ASCII; they end in the
  // last branch as one bad byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;       // overlong
    if (b0 == 0xED) hi = 0x9F;       // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;       // overlong
    if (b0 == 0xF4) hi = 0x8F;       // above U+10FFFF
  } else {
    cp = kInvalid;
    return 1;
  }
  for (std::size_t i = 1; i < length; ++i) {
    // The offending byte is not counted, so the caller reads it again as a possible start. F0 9F
    // 98 62 consumes three bytes here and then yields 62 as a letter, while ED A0 80 consumes only
    // ED and leaves two stray bytes.
    if (i >= n || p[i] < lo || p[i] > hi) {
      cp = kInvalid;
      return i;
    }
    value = (value << 6) | (p[i] & 0x3F);
    // The narrowed range holds for the second byte only.
    lo = 0x80;
    hi = 0xBF;
  }
  cp = value;
  return length;
}

const std::uint8_t* bytesOf(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

bool isContinuation(char c) { return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80; }

// UTF-16 length of valid UTF-8: one unit per scalar, two for a four-byte sequence.
std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (char c : text) {
    const auto b = static_cast<std::uint8_t>(c);
    // Continuation bytes count nothing, so each sequence is counted once, at its lead byte; leads
    // from F0 up start four-byte sequences.
    if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

#define QX_ASSERT_UTF8(text) assert(isValidUTF8(text) && "text helpers take valid UTF-8")

// Extended grapheme cluster boundaries over UTF-8, as byte offsets. One ICU iterator per
// thread: opening one costs far more than a typical call. So at most one Graphemes may be
// alive per thread at a time.
class Graphemes {
 public:
  explicit Graphemes(std::string_view text) : iterator_(threadIterator()) {
    assert(!busy() && "a second live Graphemes on this thread");
    busy() = true;
    UErrorCode error = U_ZERO_ERROR;
    // The UText refers to the caller's bytes without copying them, so the text must outlive this
    // object.
    utext_openUTF8(&text_, text.data(), static_cast<std::int64_t>(text.size()), &error);
    ubrk_setUText(iterator_, &text_, &error);
    if (U_FAILURE(error)) std::abort();  // only for exhausted memory
  }
  ~Graphemes() {
    utext_close(&text_);
    busy() = false;
  }
  Graphemes(const Graphemes&) = delete;
  Graphemes& operator=(const Graphemes&) = delete;

  // The next boundary after the current one, or kNoBoundary past the end.
  std::size_t next() {
    // Iteration starts at 0 and ubrk_next moves on before it reports, so the first result is the
    // end of the first cluster, not 0.
    const std::int32_t b = ubrk_next(iterator_);
    return b == UBRK_DONE ? kNoBoundary : static_cast<std::size_t>(b);
  }

 private:
  // Ties the ICU iterator to the life of its thread: opened at the first use there and closed when
  // the thread ends.
  struct Owner {
    UBreakIterator* iterator = nullptr;
    Owner() {
      UErrorCode error = U_ZERO_ERROR;
      iterator = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &error);
      if (U_FAILURE(error)) std::abort();  // ICU data missing: nothing can work
    }
    ~Owner() { ubrk_close(iterator); }
  };
  static bool& busy() {
    thread_local bool inUse = false;
    return inUse;
  }
  static UBreakIterator* threadIterator() {
    thread_local Owner owner;
    return owner.iterator;
  }

  UBreakIterator* iterator_;
  // ICU requires a UText that it did not allocate itself to be initialized this way before it is
  // opened.
  UText text_ = UTEXT_INITIALIZER;
};

bool isTrimmed(char32_t cp) {
  // Tab needs its own test because its category is control, not space separator. An invalid
  // sequence is unassigned, so trimming stops at it.
  return cp == U'\t' || generalCategory(cp) == GeneralCategory::spaceSeparator;
}

// Removes Zs and tab scalars from both ends of valid UTF-8.
std::string_view trimSpaces(std::string_view text) {
  while (!text.empty()) {
    char32_t cp = 0;
    const std::size_t n = decodeOne(bytesOf(text), text.size(), cp);
    if (!isTrimmed(cp)) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    // Steps back over continuation bytes to the lead byte, so that the last scalar is decoded and
    // removed as a whole.
    std::size_t start = text.size() - 1;
    while (start > 0 && isContinuation(text[start])) --start;
    char32_t cp = 0;
    decodeOne(bytesOf(text) + start, text.size() - start, cp);
    if (!isTrimmed(cp)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

bool isBidiControl(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

// The instances belong to ICU and must not be deleted, so callers get a reference.
const icu::Normalizer2& normalizer(bool compatibility) {
  UErrorCode error = U_ZERO_ERROR;
  const icu::Normalizer2* n = compatibility ? icu::Normalizer2::getNFKCInstance(error)
                                            : icu::Normalizer2::getNFCInstance(error);
  if (U_FAILURE(error) || n == nullptr) std::abort();  // ICU data missing
  return *n;
}

std::string normalized(std::string_view text, bool compatibility) {
  const icu::Normalizer2& n = normalizer(compatibility);
  const icu::StringPiece piece(text.data(), static_cast<std::int32_t>(text.size()));
  UErrorCode error = U_ZERO_ERROR;
  // Text already in the wanted form is returned as it is. If the check itself fails, the full
  // normalization below still runs.
  if (n.isNormalizedUTF8(piece, error) && U_SUCCESS(error)) return std::string(text);
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  // ICU functions do nothing when handed an error code that already holds a failure, so a failed
  // check must be cleared first.
  error = U_ZERO_ERROR;
  n.normalizeUTF8(0, piece, sink, nullptr, error);
  if (U_FAILURE(error)) std::abort();  // only for exhausted memory
  return out;
}

// The result may differ in length from the input, as when "ß" becomes "SS", so it is written to a
// new string through a sink.
std::string caseMapped(std::string_view text, bool upper) {
  const icu::StringPiece piece(text.data(), static_cast<std::int32_t>(text.size()));
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode error = U_ZERO_ERROR;
  // "" is the root locale (nullptr would be the process default).
  if (upper) {
    icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, error);
  } else {
    icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, error);
  }
  if (U_FAILURE(error)) std::abort();  // only for exhausted memory
  return out;
}

}  // namespace

bool isValidUTF8(std::string_view bytes) {
  const std::uint8_t* p = bytesOf(bytes);
  std::size_t left = bytes.size();
  while (left > 0) {
    // ASCII bytes are complete scalars and skip the decoder.
    if (*p < 0x80) {
      ++p;
      --left;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = decodeOne(p, left, cp);
    if (cp == kInvalid) return false;
    p += n;
    left -= n;
  }
  return true;
}

std::string decodeUTF8(std::span<const std::uint8_t> bytes) {
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (isValidUTF8(view)) return std::string(view);
  std::string out;
  // Only a starting size: a single bad byte grows to the three bytes of U+FFFD, so the output may
  // still need more.
  out.reserve(bytes.size() + bytes.size() / 2);
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp = 0;
    const std::size_t n = decodeOne(bytes.data() + i, bytes.size() - i, cp);
    if (cp == kInvalid) {
      appendUTF8(out, kReplacement);
    } else {
      // Well-formed sequences are copied byte for byte, not encoded again.
      out.append(view.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::u32string scalars(std::string_view bytes) {
  std::u32string out;
  // Each scalar uses up at least one byte, so this capacity is enough.
  out.reserve(bytes.size());
  const std::uint8_t* p = bytesOf(bytes);
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp = 0;
    i += decodeOne(p + i, bytes.size() - i, cp);
    out.push_back(cp == kInvalid ? kReplacement : cp);
  }
  return out;
}

void appendUTF8(std::string& out, char32_t cp) {
  // Replaced before the length is chosen, so the replacement takes the three-byte branch. For a
  // two-byte example, U+00E9 gives C0 | 3 = C3 and 80 | 29 = A9 in hex.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf8Prefix(std::string_view text, std::size_t maxBytes) {
  QX_ASSERT_UTF8(text);
  if (text.size() <= maxBytes) return std::string(text);
  Graphemes breaks(text);
  std::size_t end = 0;
  // Boundaries rise, so the loop can stop at the first one past maxBytes and keep the one before.
  // For "e" with a combining acute after "h", the boundaries are 1 and 4, and a limit of 3 gives
  // 1.
  for (std::size_t b = breaks.next(); b != kNoBoundary && b <= maxBytes; b = breaks.next()) {
    end = b;
  }
  return std::string(text.substr(0, end));
}

std::string cleanName(std::string_view text, std::size_t maxBytes) {
  QX_ASSERT_UTF8(text);
  std::string cleaned;
  cleaned.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t n = decodeOne(bytesOf(text) + i, text.size() - i, cp);
    if (cp == kInvalid) {
      appendUTF8(cleaned, kReplacement);  // unreachable for valid input; keeps release safe
    } else if (isBidiControl(cp)) {
      // dropped
    } else {
      const GeneralCategory category = generalCategory(cp);
      if (category == GeneralCategory::lineSeparator ||
          category == GeneralCategory::paragraphSeparator || category == GeneralCategory::control) {
        // Every such scalar gives one space and runs are not merged, so CR LF becomes two spaces.
        cleaned.push_back(' ');
      } else {
        cleaned.append(text.substr(i, n));
      }
    }
    i += n;
  }
  // Trimming comes first so that leading spaces don't use up the byte limit.
  const std::string cut = utf8Prefix(trimSpaces(cleaned), maxBytes);
  const std::string decoded =
      decodeUTF8(std::span(reinterpret_cast<const std::uint8_t*>(cut.data()), cut.size()));
  // The cut can expose a space at the new end: "abc def" with a limit of 4 is cut to "abc " and
  // ends as "abc".
  return std::string(trimSpaces(decoded));
}

// Fills each piece greedily, one grapheme cluster at a time, and starts a new one when the next
// cluster would not fit. No text is dropped, so joining the pieces gives the input back.
std::vector<std::string> pieces(std::string_view text, std::size_t maxUTF16) {
  QX_ASSERT_UTF8(text);
  std::vector<std::string> result;
  std::string current;
  std::size_t currentLength = 0;
  const auto flush = [&] {
    // Flushing with nothing collected does nothing, which is what keeps empty pieces out of the
    // result.
    if (!current.empty()) {
      result.push_back(std::move(current));
      // A moved-from string has unspecified content, so it must be cleared before it is filled
      // again.
      current.clear();
      currentLength = 0;
    }
  };
  Graphemes breaks(text);
  std::size_t start = 0;
  for (std::size_t end = breaks.next(); end != kNoBoundary; start = end, end = breaks.next()) {
    const std::string_view character = text.substr(start, end - start);
    const std::size_t length = utf16Length(character);
    if (length <= maxUTF16) {
      if (currentLength + length > maxUTF16) flush();
      current.append(character);
      currentLength += length;
      continue;
    }
    // A character longer than a whole piece is cut between its scalars.
    flush();
    std::size_t i = 0;
    while (i < character.size()) {
      std::size_t n = 1;
      while (i + n < character.size() && isContinuation(character[i + n])) ++n;
      // Only a four-byte sequence lies above U+FFFF and needs a surrogate pair.
      const std::size_t units = n == 4 ? 2 : 1;
      // The scalar is appended even when it alone exceeds the limit. That keeps the loop moving
      // for a limit of 0 or 1, at the price of a piece longer than maxUTF16.
      if (currentLength + units > maxUTF16) flush();
      current.append(character.substr(i, n));
      currentLength += units;
      i += n;
    }
    // Ends the cut character here, so the next one starts a new piece even if there is room left.
    flush();
  }
  flush();
  return result;
}

std::string firstGrapheme(std::string_view text) {
  QX_ASSERT_UTF8(text);
  if (text.empty()) return {};
  Graphemes breaks(text);
  const std::size_t end = breaks.next();
  return std::string(text.substr(0, end == kNoBoundary ? text.size() : end));
}

std::size_t graphemeCount(std::string_view text) {
  QX_ASSERT_UTF8(text);
  if (text.empty()) return 0;
  Graphemes breaks(text);
  std::size_t count = 0;
  while (breaks.next() != kNoBoundary) ++count;
  return count;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  QX_ASSERT_UTF8(a);
  QX_ASSERT_UTF8(b);
  // Equal bytes need no normalization.
  if (a == b) return true;
  return normalized(a, false) == normalized(b, false);
}

std::string lowercased(std::string_view text) {
  QX_ASSERT_UTF8(text);
  return caseMapped(text, false);
}

std::string uppercased(std::string_view text) {
  QX_ASSERT_UTF8(text);
  return caseMapped(text, true);
}

std::string nfc(std::string_view text) {
  QX_ASSERT_UTF8(text);
  return normalized(text, false);
}

std::string nfkc(std::string_view text) {
  QX_ASSERT_UTF8(text);
  return normalized(text, true);
}

GeneralCategory generalCategory(char32_t codePoint) {
  // Checked before the cast, because UChar32 is signed and a value such as 0xFFFFFFFF would turn
  // negative.
  if (codePoint > 0x10FFFF) return GeneralCategory::unassigned;
  using G = GeneralCategory;
  // Mapped case by case because the two enums number differently: ICU has unassigned at 0,
  // GeneralCategory has it last.
  switch (u_charType(static_cast<UChar32>(codePoint))) {
    case U_UPPERCASE_LETTER: return G::uppercaseLetter;
    case U_LOWERCASE_LETTER: return G::lowercaseLetter;
    case U_TITLECASE_LETTER: return G::titlecaseLetter;
    case U_MODIFIER_LETTER: return G::modifierLetter;
    case U_OTHER_LETTER: return G::otherLetter;
    case U_NON_SPACING_MARK: return G::nonspacingMark;
    case U_COMBINING_SPACING_MARK: return G::spacingMark;
    case U_ENCLOSING_MARK: return G::enclosingMark;
    case U_DECIMAL_DIGIT_NUMBER: return G::decimalNumber;
    case U_LETTER_NUMBER: return G::letterNumber;
    case U_OTHER_NUMBER: return G::otherNumber;
    case U_CONNECTOR_PUNCTUATION: return G::connectorPunctuation;
    case U_DASH_PUNCTUATION: return G::dashPunctuation;
    case U_START_PUNCTUATION: return G::openPunctuation;
    case U_END_PUNCTUATION: return G::closePunctuation;
    case U_INITIAL_PUNCTUATION: return G::initialPunctuation;
    case U_FINAL_PUNCTUATION: return G::finalPunctuation;
    case U_OTHER_PUNCTUATION: return G::otherPunctuation;
    case U_MATH_SYMBOL: return G::mathSymbol;
    case U_CURRENCY_SYMBOL: return G::currencySymbol;
    case U_MODIFIER_SYMBOL: return G::modifierSymbol;
    case U_OTHER_SYMBOL: return G::otherSymbol;
    case U_SPACE_SEPARATOR: return G::spaceSeparator;
    case U_LINE_SEPARATOR: return G::lineSeparator;
    case U_PARAGRAPH_SEPARATOR: return G::paragraphSeparator;
    case U_CONTROL_CHAR: return G::control;
    case U_FORMAT_CHAR: return G::format;
    case U_SURROGATE: return G::surrogate;
    case U_PRIVATE_USE_CHAR: return G::privateUse;
    default: return G::unassigned;
  }
}

}  // namespace qx
