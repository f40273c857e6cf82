#pragma once
// An absolute hierarchical URL (scheme://host[:port]/path?query#fragment), parsed strictly.
// Host names are lower-cased; IPv6 literals are held without brackets. User information is
// refused: nothing here sends credentials in an address.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx::http {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 literal without brackets
  std::optional<std::uint16_t> port;
  std::string path;  // empty or starting with "/", dot segments removed, escapes kept as written
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // Absent for anything that is not such a URL: no scheme, no "//" authority, an empty host,
  // user information, a bad port, a character outside the allowed set or a bad escape.
  static std::optional<Url> parse(std::string_view text);

  std::string text() const;
  // The explicit port, else 80 for http and ws, 443 for https and wss, else 0.
  std::uint16_t effectivePort() const;
  // The request target: path (or "/") and query.
  std::string target() const;
  // "localhost", an address in 127.0.0.0/8, or ::1.
  bool isLoopback() const;

  // A reference (as in a Location header) resolved against this URL, dot segments removed.
  std::optional<Url> resolve(std::string_view reference) const;
  // This URL with one more path segment; characters outside the unreserved set are escaped.
  Url appending(std::string_view component) const;

  friend bool operator==(const Url&, const Url&) = default;
};

}  // namespace qx::http
