#include "platform/http/Url.hpp"

#include <arpa/inet.h>

#include <vector>

namespace qx::http {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Every character is unreserved, a sub-delimiter, one of extra, or a whole %XX escape.
bool validComponent(std::string_view text, std::string_view extra) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return false;
      if (!isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
      continue;
    }
    if (isUnreserved(c) || isSubDelim(c) || extra.find(c) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

bool validPath(std::string_view path) { return validComponent(path, ":@/"); }
bool validQuery(std::string_view query) { return validComponent(query, ":@/?"); }

// The pieces of a reference, each present or not (RFC 3986 appendix B).
struct Parts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

Parts split(std::string_view text) {
  Parts parts;
  if (auto hash = text.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (auto question = text.find('?'); question != std::string_view::npos) {
    parts.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  if (auto colon = text.find(':'); colon != std::string_view::npos && colon > 0 && isAlpha(text[0])) {
    const auto candidate = text.substr(0, colon);
    const bool before = candidate.find('/') == std::string_view::npos;
    bool schemeChars = true;
    for (const char c : candidate) {
      if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.')) schemeChars = false;
    }
    if (before && schemeChars) {
      parts.scheme = std::string(candidate);
      text = text.substr(colon + 1);
    }
  }
  if (text.starts_with("//")) {
    text = text.substr(2);
    const auto slash = text.find('/');
    parts.authority = std::string(text.substr(0, slash));
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  }
  parts.path = std::string(text);
  return parts;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input) {
  std::vector<std::string_view> out;
  const bool absolute = input.starts_with('/');
  std::string_view rest = absolute ? input.substr(1) : input;
  bool trailingSlash = false;
  while (true) {
    const auto slash = rest.find('/');
    const auto segment = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (segment == ".") {
      trailingSlash = last;
    } else if (segment == "..") {
      if (!out.empty()) out.pop_back();
      trailingSlash = last;
    } else {
      out.push_back(segment);
      trailingSlash = false;
    }
    if (last) break;
    rest = rest.substr(slash + 1);
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result += '/';
    result += out[i];
  }
  if (trailingSlash && !result.ends_with('/')) result += '/';
  return result;
}

std::string merge(const Url& base, std::string_view reference) {
  if (base.path.empty()) return "/" + std::string(reference);
  const auto slash = base.path.rfind('/');
  return base.path.substr(0, slash + 1) + std::string(reference);
}

bool parseAuthority(std::string_view authority, Url& url) {
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host;
  std::string_view portText;
  bool hasPort = false;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      hasPort = true;
      portText = after.substr(1);
    }
    const std::string literal(host);
    in6_addr address{};
    if (inet_pton(AF_INET6, literal.c_str(), &address) != 1) return false;
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      hasPort = true;
      portText = authority.substr(colon + 1);
    }
    for (const char c : host) {
      if (!(isUnreserved(c) || isSubDelim(c))) return false;
    }
  }
  if (host.empty()) return false;
  url.host.clear();
  for (const char c : host) url.host += lower(c);
  if (hasPort && !portText.empty()) {
    if (portText.size() > 5) return false;
    unsigned value = 0;
    for (const char c : portText) {
      if (!isDigit(c)) return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return false;
    url.port = static_cast<std::uint16_t>(value);
  }
  return true;
}

std::optional<Url> fromParts(const Parts& parts) {
  if (!parts.scheme || !parts.authority) return std::nullopt;
  Url url;
  for (const char c : *parts.scheme) url.scheme += lower(c);
  if (!parseAuthority(*parts.authority, url)) return std::nullopt;
  if (!parts.path.empty() && !parts.path.starts_with('/')) return std::nullopt;
  if (!validPath(parts.path)) return std::nullopt;
  if (parts.query && !validQuery(*parts.query)) return std::nullopt;
  if (parts.fragment && !validQuery(*parts.fragment)) return std::nullopt;
  url.path = removeDotSegments(parts.path);
  url.query = parts.query;
  url.fragment = parts.fragment;
  return url;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) { return fromParts(split(text)); }

std::string Url::text() const {
  std::string out = scheme + "://";
  if (host.find(':') != std::string::npos) {
    out += "[" + host + "]";
  } else {
    out += host;
  }
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::uint16_t Url::effectivePort() const {
  if (port) return *port;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return 0;
}

std::string Url::target() const {
  std::string out = path.empty() ? "/" : path;
  if (query) out += "?" + *query;
  return out;
}

bool Url::isLoopback() const {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::optional<Url> Url::resolve(std::string_view reference) const {
  const Parts ref = split(reference);
  Parts target;
  if (ref.scheme) {
    target = ref;
  } else {
    target.scheme = scheme;
    if (ref.authority) {
      target.authority = ref.authority;
      target.path = ref.path;
      target.query = ref.query;
    } else {
      Url authorityOnly = *this;
      authorityOnly.path.clear();
      authorityOnly.query.reset();
      authorityOnly.fragment.reset();
      const std::string baseText = authorityOnly.text();
      target.authority = baseText.substr(scheme.size() + 3);
      if (ref.path.empty()) {
        target.path = path;
        target.query = ref.query ? ref.query : query;
      } else {
        target.path = ref.path.starts_with('/') ? ref.path : merge(*this, ref.path);
        target.query = ref.query;
      }
    }
    target.fragment = ref.fragment;
  }
  return fromParts(target);
}

Url Url::appending(std::string_view component) const {
  static constexpr char digits[] = "0123456789ABCDEF";
  Url out = *this;
  if (!out.path.ends_with('/')) out.path += '/';
  // "." and ".." would be read as dot segments, so their dots are escaped too.
  const bool dots = component == "." || component == "..";
  for (const char c : component) {
    if (isUnreserved(c) && !(dots && c == '.')) {
      out.path += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out.path += '%';
      out.path += digits[byte >> 4];
      out.path += digits[byte & 0x0f];
    }
  }
  return out;
}

}  // namespace qx::http
