/*
 * Table-driven tests for the text helpers, covering decoding, grapheme clusters, cutting, name
 * cleaning, normalization, case mapping and categories. Inputs that are not valid UTF-8 are built
 * from raw byte values and reach only the functions that accept any bytes, as the others assert
 * validity in debug builds. The expected encodings come from a small encoder kept here, so
 * appendUTF8 is not checked against itself. Where a function splits text, the tests also compare
 * counts, lengths or the joined result.
 */
#include "kit/protocol/Text.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/locid.h>

namespace qx {
namespace {

// Takes ints so that values above 0x7F can be listed without a narrowing error, and keeps zero
// bytes, which a string built from a C literal would end at.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Unlike appendUTF8 it does not replace surrogates: 0xD800 gives ED A0 80, which the tests need as
// ill-formed input.
std::string utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out += bytes({0xC0 | int(cp >> 6), 0x80 | int(cp & 0x3F)});
  } else if (cp < 0x10000) {
    out += bytes({0xE0 | int(cp >> 12), 0x80 | int((cp >> 6) & 0x3F), 0x80 | int(cp & 0x3F)});
  } else {
    out += bytes({0xF0 | int(cp >> 18), 0x80 | int((cp >> 12) & 0x3F), 0x80 | int((cp >> 6) & 0x3F),
                  0x80 | int(cp & 0x3F)});
  }
  return out;
}

std::string decode(const std::string& raw) {
  return decodeUTF8(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
}

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(Utf8, ValidityAndReplacementPerMaximalSubpart) {
  struct Case {
    std::string input;
    std::string decoded;
  };
  const Case cases[] = {
      {"", ""},
      {bytes({0x61, 0x00, 0x7F}), bytes({0x61, 0x00, 0x7F})},
      {bytes({0xC2, 0x80}), bytes({0xC2, 0x80})},
      {bytes({0xE2, 0x82, 0xAC}), bytes({0xE2, 0x82, 0xAC})},
      {bytes({0xED, 0x9F, 0xBF}), bytes({0xED, 0x9F, 0xBF})},        // last before surrogates
      {bytes({0xEE, 0x80, 0x80}), bytes({0xEE, 0x80, 0x80})},        // first after them
      {bytes({0xF0, 0x9F, 0x98, 0x80}), bytes({0xF0, 0x9F, 0x98, 0x80})},
      {bytes({0xF4, 0x8F, 0xBF, 0xBF}), bytes({0xF4, 0x8F, 0xBF, 0xBF})},  // U+10FFFF
      // Truncated sequences: one replacement for the whole valid beginning.
      {bytes({0xF0, 0x9F, 0x98}), kFFFD},
      {bytes({0x61, 0xF0, 0x9F, 0x98, 0x62}), "a" + kFFFD + "b"},
      {bytes({0xE2, 0x82, 0x41}), kFFFD + "A"},
      {bytes({0xC2}), kFFFD},
      // Overlong forms.
      {bytes({0xC0, 0xAF}), kFFFD + kFFFD},
      {bytes({0xC1, 0xBF}), kFFFD + kFFFD},
      {bytes({0xE0, 0x80, 0xAF}), kFFFD + kFFFD + kFFFD},
      {bytes({0xE0, 0x9F, 0xBF}), kFFFD + kFFFD + kFFFD},
      {bytes({0xF0, 0x8F, 0xBF, 0xBF}), kFFFD + kFFFD + kFFFD + kFFFD},
      // Surrogates and values above U+10FFFF.
      {bytes({0xED, 0xA0, 0x80}), kFFFD + kFFFD + kFFFD},
      {bytes({0xED, 0xBF, 0xBF}), kFFFD + kFFFD + kFFFD},
      {bytes({0xF4, 0x90, 0x80, 0x80}), kFFFD + kFFFD + kFFFD + kFFFD},
      {bytes({0xF5, 0x80}), kFFFD + kFFFD},
      {bytes({0xFE, 0xFF}), kFFFD + kFFFD},
      // Stray continuation bytes, each its own subpart.
      {bytes({0x80, 0xBF}), kFFFD + kFFFD},
      {bytes({0xE2, 0x82, 0xAC, 0xAC}), bytes({0xE2, 0x82, 0xAC}) + kFFFD},
      // A lead byte cut short by another lead byte.
      {bytes({0xE2, 0xF0, 0x9F, 0x98, 0x80}), kFFFD + bytes({0xF0, 0x9F, 0x98, 0x80})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    EXPECT_EQ(decode(c.input), c.decoded);
    // Decoding changes the bytes exactly when something ill-formed was replaced, so an unchanged
    // result stands for valid input.
    EXPECT_EQ(isValidUTF8(c.input), c.input == c.decoded);
    EXPECT_TRUE(isValidUTF8(c.decoded));
    // The scalar reader replaces the same subparts.
    std::string again;
    for (char32_t cp : scalars(c.input)) appendUTF8(again, cp);
    EXPECT_EQ(again, c.decoded);
  }
}

TEST(Utf8, EveryScalarIsValidAndEverySurrogateIsNot) {
  // Checks every value below 0x11000, which takes in all one-, two- and three-byte forms and all
  // surrogates, then every 63rd value above.
  for (char32_t cp = 0; cp <= 0x10FFFF; cp += (cp < 0x11000 ? 1 : 0x3F)) {
    const std::string encoded = utf8(cp);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    // An assertion that stops at the first failure keeps one fault from being reported for
    // thousands of values. The cast is there because C++20 deletes the stream operator for
    // char32_t on narrow streams.
    ASSERT_EQ(isValidUTF8(encoded), !surrogate) << std::hex << static_cast<std::uint32_t>(cp);
    std::string written;
    appendUTF8(written, cp);
    ASSERT_EQ(written, surrogate ? kFFFD : encoded) << std::hex << static_cast<std::uint32_t>(cp);
    if (!surrogate) {
      ASSERT_EQ(scalars(encoded), std::u32string(1, cp)) << std::hex << static_cast<std::uint32_t>(cp);
    }
  }
  std::string beyond;
  // The first value past the Unicode range, which the loop above doesn't reach.
  appendUTF8(beyond, 0x110000);
  EXPECT_EQ(beyond, kFFFD);
}

// Lines in the notation of the Unicode grapheme break test data: code points in hex,
// "÷" a boundary, "×" none.
std::vector<std::string> expectedClusters(const std::string& line, std::string& text) {
  std::vector<std::string> clusters;
  std::istringstream in(line);
  std::string token;
  std::string current;
  while (in >> token) {
    if (token == "÷") {
      // The mark that opens a line finds nothing collected and must not add an empty cluster.
      if (!current.empty()) clusters.push_back(current);
      current.clear();
    } else if (token != "×") {
      const std::string encoded = utf8(static_cast<char32_t>(std::stoul(token, nullptr, 16)));
      current += encoded;
      text += encoded;
    }
  }
  return clusters;
}

// Splits text by repeated firstGrapheme.
std::vector<std::string> splitClusters(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    std::string first = firstGrapheme(text);
    // Without this stop, an empty first cluster would leave the text unchanged and the loop would
    // never end.
    if (first.empty()) break;
    // The size is read before the string is moved away.
    text.remove_prefix(first.size());
    out.push_back(std::move(first));
  }
  return out;
}

// Each line is split in two ways, by repeated firstGrapheme and by graphemeCount, so a fault in
// either shows up.
TEST(Graphemes, BreakTestLines) {
  const char* lines[] = {
      "÷ 0020 × 0308 ÷ 0020 ÷",
      "÷ 000D × 000A ÷ 0061 ÷ 000A ÷ 0308 ÷",
      "÷ 0061 × 0308 ÷ 0062 ÷",
      "÷ 1100 × 1161 × 11A8 ÷ 1100 ÷",
      "÷ AC00 × 11A8 ÷ 1100 ÷",
      "÷ 1F1E6 × 1F1E7 ÷ 1F1E8 ÷ 0062 ÷",
      "÷ 0061 ÷ 1F1E6 × 1F1E7 ÷ 1F1E8 ÷ 0062 ÷",
      "÷ 1F476 × 1F3FF × 0308 × 200D × 1F476 × 1F3FF ÷",
      "÷ 0061 × 200D ÷ 1F6D1 ÷",
      "÷ 2701 × 200D × 2701 ÷",
      "÷ 0600 × 0020 ÷ 0020 ÷",
      "÷ 0061 × 0903 ÷ 0062 ÷",
      "÷ 0001 ÷ 0308 ÷",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    std::string text;
    const std::vector<std::string> clusters = expectedClusters(line, text);
    EXPECT_EQ(splitClusters(text), clusters);
    EXPECT_EQ(graphemeCount(text), clusters.size());
  }
  EXPECT_EQ(firstGrapheme(""), "");
  EXPECT_EQ(graphemeCount(""), 0u);
}

// Family of four: man ZWJ woman ZWJ girl ZWJ boy, 11 UTF-16 units, 25 bytes.
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";

TEST(Utf8Prefix, CutsOnlyBetweenCharacters) {
  struct Case {
    std::string text;
    std::size_t maxBytes;
    std::string expected;
  };
  // The family is one cluster of 4 * 4 + 3 * 3 = 25 bytes, so a limit of 24 leaves nothing rather
  // than part of it. CR LF is one cluster too, which is why a limit of 1 gives an empty result.
  const Case cases[] = {
      {"h\u00E9llo", 2, "h"},
      {"h\u00E9llo", 3, "h\u00E9"},
      {"h\u00E9llo", 6, "h\u00E9llo"},
      {"h\u00E9llo", 100, "h\u00E9llo"},
      {"he\u0301llo", 3, "h"},  // e + combining acute is one character of three bytes
      {"he\u0301llo", 4, "he\u0301"},
      {kFamily + "a", 24, ""},
      {kFamily + "a", 25, kFamily},
      {"\r\nx", 1, ""},
      {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 12, "\U0001F1E9\U0001F1EA"},  // two flags
      {"abc", 0, ""},
      {"", 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.maxBytes));
    EXPECT_EQ(utf8Prefix(c.text, c.maxBytes), c.expected);
  }
}

TEST(CleanName, ControlsSeparatorsAndTrimming) {
  struct Case {
    std::string text;
    std::size_t maxBytes;
    std::string expected;
  };
  const std::string letters70(70, 'x');
  // All twelve direction controls that isBidiControl accepts.
  const std::string bidi =
      "\u061C\u200E\u200F\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069";
  // The limit counts bytes: 63 letters and a two-byte "é" make 65, so the whole "é" goes and 63
  // bytes remain. Spaces inside a name are kept as they are, including U+00A0; only the ends are
  // trimmed.
  const Case cases[] = {
      {"\u202E\tMy Phone\n", 64, "My Phone"},
      {"a\nb", 64, "a b"},
      {"a\r\n\tb", 64, "a   b"},  // each control its own space, runs kept
      {"a\u0085b\u2028c\u2029d", 64, "a b c d"},
      {"a\x01" "b\x7F" "c", 64, "a b c"},
      {bidi + "  " + bidi + " ", 64, ""},
      {"x" + bidi + "y", 64, "xy"},
      {"a\u200Db\u200Bc\u00ADd", 64, "a\u200Db\u200Bc\u00ADd"},  // format characters stay
      {"\u00A0\u3000\u2003 name \t\u00A0", 64, "name"},
      {"in\u00A0side", 64, "in\u00A0side"},
      {letters70, 64, letters70.substr(0, 64)},
      {std::string(63, 'x') + "\u00E9", 64, std::string(63, 'x')},
      {"abc def", 4, "abc"},  // the cut leaves a space at the end
      {"ab\u202E cd", 3, "ab"},
      {"\u2068\u2069", 64, ""},
      {kFamily + " ok", 64, kFamily + " ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    const std::string cleaned = cleanName(c.text, c.maxBytes);
    EXPECT_EQ(cleaned, c.expected);
    EXPECT_LE(cleaned.size(), c.maxBytes);
  }
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}

TEST(Pieces, SplitsOnCharactersAndOnlyLongCharactersOnScalars) {
  struct Case {
    std::string text;
    std::size_t maxUTF16;
    std::vector<std::string> expected;
  };
  // One scalar, but two UTF-16 units: after 19 letters it would make 21 and starts a new piece,
  // after 18 it just fits in 20.
  const std::string smile = "\U0001F600";
  // With a limit of 4, a person and a joiner take 2 + 1 units and the next person would make 5, so
  // the family is cut after each joiner. With a limit of 20, ten letters and the family's 11 units
  // are one too many, so the family opens the second piece and leaves room for nine letters.
  const Case cases[] = {
      {"", 20, {}},
      {std::string(45, 'a'), 20, {std::string(20, 'a'), std::string(20, 'a'), std::string(5, 'a')}},
      {std::string(20, 'a'), 20, {std::string(20, 'a')}},
      {std::string(19, 'a') + smile, 20, {std::string(19, 'a'), smile}},
      {std::string(18, 'a') + smile, 20, {std::string(18, 'a') + smile}},
      {"ab" + kFamily + "cd", 20, {"ab" + kFamily + "cd"}},
      {std::string(10, 'a') + kFamily + std::string(10, 'b'),
       20,
       {std::string(10, 'a'), kFamily + std::string(9, 'b'), "b"}},
      // A character longer than a piece: cut between scalars, never inside a surrogate pair.
      {"ab" + kFamily + "c",
       4,
       {"ab", "\U0001F468\u200D", "\U0001F469\u200D", "\U0001F467\u200D", "\U0001F466", "c"}},
      {"e\u0301\u0301\u0301", 2, {"e\u0301", "\u0301\u0301"}},
      {smile + smile, 1, {smile, smile}},  // a lone scalar may exceed the limit
      {"ab", 0, {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text) + " / " + std::to_string(c.maxUTF16));
    const auto result = pieces(c.text, c.maxUTF16);
    EXPECT_EQ(result, c.expected);
    // Whatever the limit, cutting must not lose, add or reorder bytes.
    EXPECT_EQ(join(result), c.text);
  }
}

TEST(Normalization, CanonicalEqualityAndCompatibilityForm) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {"\u00E9", "e\u0301", true},
      {"\u212B", "\u00C5", true},  // angstrom sign and A with ring
      {"q\u0307\u0323", "q\u0323\u0307", true},  // combining marks reordered
      {"e", "\u00E9", false},
      {"\uFB01", "fi", false},  // compatibility only
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(canonicallyEqual(c.a, c.b), c.equal);
    // Equality must not depend on the order of the arguments.
    EXPECT_EQ(canonicallyEqual(c.b, c.a), c.equal);
  }
  EXPECT_EQ(nfkc("\uFB01"), "fi");
  // Compatibility forms replace a circled digit and a full-width letter with plain ones.
  EXPECT_EQ(nfkc("\u2460\uFF21"), "1A");
  EXPECT_EQ(nfkc("e\u0301"), "\u00E9");
  EXPECT_EQ(nfkc("plain"), "plain");
  // Canonical composition keeps compatibility characters.
  EXPECT_EQ(nfc("\uFB01"), "\uFB01");
  EXPECT_EQ(nfc("e\u0301"), "\u00E9");
  EXPECT_EQ(nfc("\u212B"), "\u00C5");
  EXPECT_EQ(nfc("plain"), "plain");
}

TEST(CaseMapping, RootLocaleWhateverTheDefault) {
  UErrorCode error = U_ZERO_ERROR;
  // The default locale belongs to the whole process, so it is saved here and put back at the end
  // for the tests that follow.
  const icu::Locale saved = icu::Locale::getDefault();
  // Turkish rules pair "I" with a dotless "ı" and "i" with a dotted "İ", so the next two checks
  // would fail if the default locale were used.
  icu::Locale::setDefault(icu::Locale("tr", "TR"), error);
  ASSERT_TRUE(U_SUCCESS(error));
  EXPECT_EQ(lowercased("I"), "i");
  EXPECT_EQ(uppercased("i"), "I");
  // The root locale keeps the dot as a separate combining mark, so one scalar becomes two.
  EXPECT_EQ(lowercased("\u0130"), "i\u0307");
  EXPECT_EQ(uppercased("stra\u00DFe"), "STRASSE");
  // The mapping looks at the surroundings: a sigma that ends a word gets its own lowercase form.
  EXPECT_EQ(lowercased("\u039F\u03A3"), "\u03BF\u03C2");  // final sigma
  EXPECT_EQ(lowercased("ABC xyz 123"), "abc xyz 123");
  EXPECT_EQ(lowercased(""), "");
  icu::Locale::setDefault(saved, error);
}

TEST(GeneralCategories, OneScalarOfEach) {
  using G = GeneralCategory;
  struct Case {
    char32_t cp;
    G category;
  };
  // Besides one scalar for each category, the table holds the inputs that trimming and cleaning
  // depend on, such as tab and U+0085 as controls and U+00A0 as a space. The last two values lie
  // outside Unicode and must come back as unassigned.
  const Case cases[] = {
      {U'A', G::uppercaseLetter},       {U'a', G::lowercaseLetter},
      {0x01C5, G::titlecaseLetter},     {0x02B0, G::modifierLetter},
      {0x05D0, G::otherLetter},         {0x0301, G::nonspacingMark},
      {0x0903, G::spacingMark},         {0x20DD, G::enclosingMark},
      {U'5', G::decimalNumber},         {0x2160, G::letterNumber},
      {0x00B2, G::otherNumber},         {U'_', G::connectorPunctuation},
      {U'-', G::dashPunctuation},       {U'(', G::openPunctuation},
      {U')', G::closePunctuation},      {0x00AB, G::initialPunctuation},
      {0x00BB, G::finalPunctuation},    {U'!', G::otherPunctuation},
      {U'+', G::mathSymbol},            {U'$', G::currencySymbol},
      {U'^', G::modifierSymbol},        {0x00A9, G::otherSymbol},
      {U' ', G::spaceSeparator},        {0x00A0, G::spaceSeparator},
      {0x3000, G::spaceSeparator},      {0x2028, G::lineSeparator},
      {0x2029, G::paragraphSeparator},  {0x0000, G::control},
      {U'\t', G::control},              {0x0085, G::control},
      {0x200D, G::format},              {0x202E, G::format},
      {0xD800, G::surrogate},           {0xE000, G::privateUse},
      {0x0378, G::unassigned},          {0x110000, G::unassigned},
      {0xFFFFFFFF, G::unassigned},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(generalCategory(c.cp), c.category) << std::hex << static_cast<std::uint32_t>(c.cp);
  }
}

}  // namespace
}  // namespace qx
