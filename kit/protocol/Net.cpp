#include "kit/protocol/Net.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <memory>

namespace qx {

std::optional<std::uint16_t> parsePort(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

namespace Net {
namespace {
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isMapped(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return b.size() == 16 && std::equal(prefix, prefix + 12, b.begin());
}

bool isV6Loopback(std::span<const std::uint8_t> b) {
  return b.size() == 16 && std::all_of(b.begin(), b.begin() + 15, [](std::uint8_t x) { return x == 0; }) && b[15] == 1;
}

bool isLoopbackBytes(std::span<const std::uint8_t> b) { return (b.size() == 4 && b[0] == 127) || isV6Loopback(b); }

int maskBits(const sockaddr* mask) {
  std::span<const std::uint8_t> bytes;
  if (mask->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(mask);
    bytes = {reinterpret_cast<const std::uint8_t*>(&in->sin_addr), 4};
  } else {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(mask);
    bytes = {reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr), 16};
  }
  int bits = 0;
  for (std::uint8_t b : bytes) bits += std::popcount(b);
  return bits;
}

struct IfaddrsDeleter {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};
using IfaddrsList = std::unique_ptr<ifaddrs, IfaddrsDeleter>;

IfaddrsList readIfaddrs() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return nullptr;
  return IfaddrsList(list);
}
}  // namespace

std::vector<Interface> interfaces() {
  std::vector<Interface> result;
  auto list = readIfaddrs();
  for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
    if (!(entry->ifa_flags & IFF_UP) || !entry->ifa_addr || !entry->ifa_netmask) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    result.push_back(Interface{
        .name = entry->ifa_name ? entry->ifa_name : "",
        .address = numericHost(entry->ifa_addr, length),
        .prefix = maskBits(entry->ifa_netmask),
        .pointToPoint = (entry->ifa_flags & IFF_POINTOPOINT) != 0,
    });
  }
  return result;
}

bool isHomeInterfaceName(std::string_view name, bool allowLoopback) {
  if (startsWith(name, "lo")) return allowLoopback;
  // "br" covers "bridge".
  for (std::string_view prefix : {"en", "eth", "wl", "br"}) {
    if (startsWith(name, prefix)) return true;
  }
  return false;
}

bool isHomeAddress(std::string_view address, std::span<const Interface> list, bool allowLoopback) {
  auto bytes = ipBytes(address);
  if (!bytes) return false;
  std::optional<std::string> scope;
  if (auto percent = address.find('%'); percent != std::string_view::npos && percent > 0 &&
                                        percent + 1 < address.size()) {
    scope = scopeInterfaceName(address.substr(percent + 1));
  }
  Bytes b = std::move(*bytes);
  if (isMapped(b)) b = Bytes(b.begin() + 12, b.end());
  if (isV6Loopback(b)) return allowLoopback;
  if (b.size() == 4 && b[0] == 127) return allowLoopback;
  // Shared carrier space 100.64.0.0/10: a neighbour on it is not at home.
  if (b.size() == 4 && b[0] == 100 && (b[1] & 0xC0) == 0x40) return false;
  for (const Interface& interface : list) {
    if (interface.pointToPoint || !isHomeInterfaceName(interface.name, false)) continue;
    if (scope && interface.name != *scope) continue;
    auto own = ipBytes(interface.address);
    if (!own || own->size() != b.size() || isLoopbackBytes(*own)) continue;
    if (sameSubnet(*own, b, interface.prefix)) return true;
  }
  return false;
}

bool isHomeInterface(std::optional<std::string_view> name, std::span<const Interface> list, bool allowLoopback) {
  if (!name) return true;
  if (startsWith(*name, "lo")) return allowLoopback;
  if (!isHomeInterfaceName(*name, false)) return false;
  for (const Interface& interface : list) {
    if (interface.name == *name && interface.pointToPoint) return false;
  }
  return true;
}

bool sameSubnet(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, int prefix) {
  if (a.size() != b.size()) return false;
  int remaining = std::clamp(prefix, 0, static_cast<int>(8 * a.size()));
  for (std::size_t i = 0; i < a.size() && remaining > 0; ++i) {
    const int k = std::min(remaining, 8);
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - k));
    if (((a[i] ^ b[i]) & mask) != 0) return false;
    remaining -= k;
  }
  return true;
}

std::optional<Bytes> ipBytes(std::string_view text) {
  text = text.substr(0, text.find('%'));
  // inet_pton reads up to a NUL: an embedded one would let trailing text through.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string literal(text);
  Bytes out(16);
  if (inet_pton(AF_INET, literal.c_str(), out.data()) == 1) {
    out.resize(4);
    return out;
  }
  if (inet_pton(AF_INET6, literal.c_str(), out.data()) == 1) return out;
  return std::nullopt;
}

std::string scopeInterfaceName(std::string_view scope) {
  std::uint32_t index = 0;
  const auto [end, ec] = std::from_chars(scope.data(), scope.data() + scope.size(), index);
  if (scope.empty() || ec != std::errc() || end != scope.data() + scope.size()) return std::string(scope);
  char name[IF_NAMESIZE + 1] = {};
  if (if_indextoname(index, name) == nullptr) return std::string(scope);
  return name;
}

std::string numericHost(const sockaddr* address, socklen_t length) {
  char host[1025] = {};
  if (getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return {};
  return std::string(host, strnlen(host, sizeof host));
}

std::optional<std::string> primaryAddress() {
  auto list = readIfaddrs();
  for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    if (!entry->ifa_name || !isHomeInterfaceName(entry->ifa_name, false)) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
    return std::string(text);
  }
  return std::nullopt;
}

std::string hostPort(std::string_view host, std::uint16_t port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  return out.append(":").append(std::to_string(port));
}

std::optional<HostPort> endpoint(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = parsePort(text.substr(colon + 1));
  if (!port || *port == 0) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return std::nullopt;
  return HostPort{std::string(host), *port};
}

bool isLoopback(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = text.substr(0, colon);
  const auto bracket = [](char c) { return c == '[' || c == ']'; };
  while (!host.empty() && bracket(host.front())) host.remove_prefix(1);
  while (!host.empty() && bracket(host.back())) host.remove_suffix(1);
  return startsWith(host, "127.") || host == "::1" || host == "localhost";
}

std::string hostText(const HostPort& endpoint) { return endpoint.host; }

}  // namespace Net
}  // namespace qx
