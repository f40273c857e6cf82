/*
 * Converts a pairing secret between raw bytes, typed base-32 symbols and a link, and hashes it
 * into a key. A link first goes through pairingQuery, which checks scheme and authority and splits
 * the query into decoded items; fromURL then picks items by name and gives up at the first
 * required one that does not fit. Secrets from links and from typed text meet in secretFrom, which
 * enforces the length.
 */
#include "kit/security/PairingCode.hpp"

#include <algorithm>
#include <vector>

#include "kit/protocol/Hex.hpp"
#include "kit/protocol/Text.hpp"
#include "platform/crypto/Crypto.hpp"

namespace qx {
namespace {

// A symbol's position is its 5-bit value. I, L, O and U are left out; base32Decode reads the first
// three as digits and refuses U.
constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

// Unreserved characters and ':' stay; every other byte becomes %XX (upper-case hex).
std::string percentEncode(std::string_view value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // Taken as unsigned, because a negative char would give a negative index into digits below.
  for (unsigned char c : value) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == ':';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0x0f];
    }
  }
  return out;
}

// Gives -1 for a non-digit, since 0 is a valid result.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" stays "+"; a malformed escape or a result that is not UTF-8 is absent.
std::optional<std::string> percentDecode(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out += value[i];
      continue;
    }
    // An escape needs three characters from i on; "%2" at the end has two and is refused.
    if (value.size() - i < 3) return std::nullopt;
    const int high = hexValue(value[i + 1]);
    const int low = hexValue(value[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>((high << 4) | low);
    i += 2;
  }
  // Checked on the whole result, because one character may be spread over several escapes, such as
  // %C3%A9.
  if (!isValidUTF8(out)) return std::nullopt;
  return out;
}

struct QueryItem {
  std::string name;
  std::optional<std::string> value;  // absent when the item has no "="
};

// The query items of a link split as RFC 3986 does; absent when the link is not a pairing link
// up to its query, has no query, or holds a malformed escape.
std::optional<std::vector<QueryItem>> pairingQuery(std::string_view link) {
  const std::size_t colon = link.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = link.substr(0, colon);
  // A colon after '/', '?' or '#' belongs to a later part of the link, so what precedes it is no
  // scheme.
  if (scheme.find_first_of("/?#") != std::string_view::npos) return std::nullopt;
  if (!equalsIgnoringCase(scheme, "qxremote")) return std::nullopt;
  std::string_view rest = link.substr(colon + 1);
  // The fragment is cut before anything else is searched for, so a '?' or '&' inside it is not
  // taken for part of the query.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  const std::size_t authorityEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authorityEnd);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // Splits off a port unless a ']' shows that the colons may belong to an IPv6 address. "pair:1"
  // becomes "pair", and so does "pair:", since all_of holds for no digits; "pair:x" stays whole
  // and fails the comparison below.
  if (const std::size_t port = authority.rfind(':'); port != std::string_view::npos &&
                                                     authority.find(']') == std::string_view::npos) {
    const std::string_view digits = authority.substr(port + 1);
    if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      authority = authority.substr(0, port);
    }
  }
  if (!equalsIgnoringCase(authority, "pair")) return std::nullopt;
  const std::size_t question = rest.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = rest.substr(question + 1);

  std::vector<QueryItem> items;
  // Runs at least once, so an empty query gives one item with an empty name. "x=y&&z" gives three:
  // x with the value y, an empty name without a value, and z without a value.
  for (;;) {
    const std::size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    const std::size_t eq = item.find('=');
    // Decoding follows splitting, so an escaped '&' or '=' ends up inside a name or value instead
    // of cutting it. Without '=' eq is npos and the whole item is the name.
    auto name = percentDecode(item.substr(0, eq));
    if (!name) return std::nullopt;
    QueryItem parsed{std::move(*name), std::nullopt};
    if (eq != std::string_view::npos) {
      auto value = percentDecode(item.substr(eq + 1));
      if (!value) return std::nullopt;
      parsed.value = std::move(*value);
    }
    items.push_back(std::move(parsed));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return items;
}

// Of several items with one name, the first counts.
const QueryItem* firstItem(const std::vector<QueryItem>& items, std::string_view name) {
  for (const auto& item : items) {
    // The pointer refers into items and holds only while the caller keeps that vector unchanged.
    if (item.name == name) return &item;
  }
  return nullptr;
}

// Serves both links and typed text, so a link's secret may also hold dashes, spaces or lower-case
// letters.
std::optional<std::array<std::uint8_t, PairingCode::secretLength>> secretFrom(std::string_view text) {
  auto bytes = base32Decode(text);
  if (!bytes || bytes->size() != PairingCode::secretLength) {
    // Bytes of the wrong length may still be most of a real secret, so they are wiped too.
    if (bytes) crypto::cleanse(*bytes);
    return std::nullopt;
  }
  std::array<std::uint8_t, PairingCode::secretLength> secret{};
  std::copy(bytes->begin(), bytes->end(), secret.begin());
  crypto::cleanse(*bytes);
  return secret;
}

}  // namespace

std::string base32Encode(ByteView bytes) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    // buffer holds the bits not yet written and bits counts them. At most 4 stay over from the
    // byte before, so at most 12 are in use.
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out += alphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
    buffer &= (1u << bits) - 1;
  }
  // Pads the last symbol with zeros on the right. The byte 0x01 gives 00000, which is '0', and
  // leaves 001; shifted by 2 that is 00100, so the result is "04".
  if (bits > 0) out += alphabet[(buffer << (5 - bits)) & 31];
  return out;
}

std::optional<Bytes> base32Decode(std::string_view text) {
  if (!isValidUTF8(text)) return std::nullopt;
  const std::string upper = uppercased(text);
  Bytes out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : upper) {
    if (c == '-' || c == ' ') continue;
    // Comes after upper-casing, so o, i and l are covered as well. None of the three is a symbol
    // of its own, so no reading is lost.
    if (c == 'O') c = '0';
    if (c == 'I' || c == 'L') c = '1';
    const std::size_t index = alphabet.find(c);
    if (index == std::string_view::npos) return std::nullopt;
    buffer = (buffer << 5) | static_cast<std::uint32_t>(index);
    bits += 5;
    if (bits >= 8) {
      // bits is 8 to 12 here and buffer holds no higher bits, so the shifted value fits one byte.
      out.push_back(static_cast<std::uint8_t>(buffer >> (bits - 8)));
      bits -= 8;
      buffer &= (1u << bits) - 1;
    }
  }
  // Five or more bits over mean a whole symbol too many. Non-zero leftovers are refused because
  // the encoder pads with zeros: "05" would give 0x01 with the bits 01 over.
  if (bits > 4 || buffer != 0) return std::nullopt;
  return out;
}

PairingCode::PairingCode(const std::array<std::uint8_t, secretLength>& secret_, std::string macID_,
                         std::optional<std::string> host_)
    : secret(secret_), macID(std::move(macID_)), host(std::move(host_)) {}

PairingCode::~PairingCode() { crypto::cleanse(secret); }

PairingCode PairingCode::make(std::string macID, std::optional<std::string> host) {
  Bytes random = randomBytes(secretLength);
  std::array<std::uint8_t, secretLength> secret{};
  std::copy(random.begin(), random.end(), secret.begin());
  crypto::cleanse(random);
  PairingCode code(secret, std::move(macID), std::move(host));
  // code has its own copy by now; wiping before the constructor ran would destroy the secret it
  // needs.
  crypto::cleanse(secret);
  return code;
}

bool PairingCode::isValidMacID(std::string_view macID) {
  return !macID.empty() && macID.size() <= maxMacIDLength &&
         std::all_of(macID.begin(), macID.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<PairingCode> PairingCode::fromURL(std::string_view link) {
  auto items = pairingQuery(link);
  if (!items) return std::nullopt;
  const QueryItem* v = firstItem(*items, "v");
  // Compares text, so "01" fails, and so does a bare "v" without '=', whose value is absent.
  if (v == nullptr || v->value != "1") return std::nullopt;
  const QueryItem* mac = firstItem(*items, "mac");
  if (mac == nullptr || !mac->value || !isValidMacID(*mac->value)) return std::nullopt;
  const QueryItem* s = firstItem(*items, "s");
  if (s == nullptr || !s->value) return std::nullopt;
  auto secret = secretFrom(*s->value);
  if (!secret) return std::nullopt;
  std::optional<std::string> host;
  // An empty ip or one without '=' counts as no host and leaves the link valid.
  if (const QueryItem* ip = firstItem(*items, "ip"); ip != nullptr && ip->value && !ip->value->empty()) host = *ip->value;
  PairingCode code(*secret, *mac->value, std::move(host));
  crypto::cleanse(*secret);
  return code;
}

std::optional<PairingCode> PairingCode::fromCode(std::string_view text, std::string_view macID) {
  if (!isValidMacID(macID)) return std::nullopt;
  auto secret = secretFrom(text);
  if (!secret) return std::nullopt;
  PairingCode code(*secret, std::string(macID));
  crypto::cleanse(*secret);
  return code;
}

std::string PairingCode::code() const {
  const std::string symbols = base32Encode(secret);
  std::string out;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    // Sixteen symbols get a dash before positions 4, 8 and 12, which makes 19 characters;
    // base32Decode skips the dashes.
    if (i > 0 && i % 4 == 0) out += '-';
    out += symbols[i];
  }
  return out;
}

std::string PairingCode::url() const {
  // The secret needs no escaping, as the alphabet is only digits and letters.
  std::string out = "qxremote://pair?v=1&mac=" + percentEncode(macID) + "&s=" + base32Encode(secret);
  if (host) out += "&ip=" + percentEncode(*host);
  return out;
}

std::array<std::uint8_t, 32> PairingCode::pairingKey() const {
  // The length comes from the view, so no terminating zero is hashed. A change to the label or to
  // the order of the two parts changes the key, and both ends must derive the same one.
  return crypto::sha256({ByteView(reinterpret_cast<const std::uint8_t*>(keyLabel.data()), keyLabel.size()),
                         ByteView(secret)});
}

}  // namespace qx
