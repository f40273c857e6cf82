/*
 * Builds endpoints from raw bytes or numeric text, prints them and sorts them into address ranges.
 * Text goes through parse to fromHost and ends in make, the one place that fills in an address, so
 * its unmapping and length rules hold however the address was written. The range tests, equality
 * and hash all depend on that single form.
 */
#include "kit/protocol/PeerAddress.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "kit/protocol/Net.hpp"

namespace qx {

std::optional<PeerAddress> PeerAddress::make(std::span<const std::uint8_t> ip, std::uint16_t port) {
  static constexpr std::uint8_t mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  // Dropping the 12 prefix bytes leaves 4, so a mapped address passes the length test below as
  // IPv4. This has to come before that test, which would otherwise keep it as 16 bytes.
  if (ip.size() == 16 && std::equal(mappedPrefix, mappedPrefix + 12, ip.begin())) ip = ip.subspan(12);
  // Written in the returned object: a local copied out afterwards is read back in wider pieces
  // than it was written, which stalls the load on every call.
  std::optional<PeerAddress> out;
  if (ip.size() == 4 || ip.size() == 16) {
    out = PeerAddress();
    // Bytes beyond length_ stay zero, and ip() does not expose them.
    std::copy(ip.begin(), ip.end(), out->bytes_.begin());
    out->length_ = static_cast<std::uint8_t>(ip.size());
    out->port_ = port;
  }
  return out;
}

std::optional<PeerAddress> PeerAddress::fromHost(std::string_view host, std::uint16_t port) {
  auto bytes = Net::ipBytes(host);
  if (!bytes) return std::nullopt;
  return make(*bytes, port);
}

std::optional<PeerAddress> PeerAddress::parse(std::string_view text) {
  // The last colon is the separator because an IPv6 host contains colons itself.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = parsePort(text.substr(colon + 1));
  if (!port) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const auto bracket = [](char c) { return c == '[' || c == ']'; };
  while (!host.empty() && bracket(host.front())) host.remove_prefix(1);
  while (!host.empty() && bracket(host.back())) host.remove_suffix(1);
  return fromHost(host, *port);
}

std::string PeerAddress::ipText() const {
  char text[INET6_ADDRSTRLEN] = {};
  // The bytes are already in network order, as inet_ntop expects; should it fail, the text is
  // empty.
  if (inet_ntop(length_ == 4 ? AF_INET : AF_INET6, bytes_.data(), text, sizeof text) == nullptr) return {};
  return std::string(text, strnlen(text, sizeof text));
}

std::string PeerAddress::description() const { return Net::hostPort(ipText(), port_); }

bool PeerAddress::isLoopback() const {
  if (length_ == 4) return bytes_[0] == 127;
  for (std::size_t i = 0; i < 15; ++i)
    if (bytes_[i] != 0) return false;
  return bytes_[15] == 1;
}

bool PeerAddress::isLinkLocal() const {
  if (length_ == 4) return bytes_[0] == 169 && bytes_[1] == 254;
  // The mask keeps the top two bits of the second byte: 0xBF gives 0x80 and matches, 0xC0 stays
  // 0xC0 and does not. The range is therefore fe80 to febf.
  return bytes_[0] == 0xFE && (bytes_[1] & 0xC0) == 0x80;
}

bool PeerAddress::isPrivate() const {
  if (length_ == 4)
    return bytes_[0] == 10 || (bytes_[0] == 172 && (bytes_[1] & 0xF0) == 16) || (bytes_[0] == 192 && bytes_[1] == 168);
  // Ignoring the lowest bit accepts both 0xFC and 0xFD.
  return (bytes_[0] & 0xFE) == 0xFC;
}

// 64 to 127 share the top bits 01: 127 & 0xC0 is 64, while 128 & 0xC0 is 128.
bool PeerAddress::isSharedAddress() const { return length_ == 4 && bytes_[0] == 100 && (bytes_[1] & 0xC0) == 64; }

bool PeerAddress::isPublic() const {
  if (isPrivate() || isSharedAddress() || isLoopback() || isLinkLocal()) return false;
  const auto view = ip();
  if (std::all_of(view.begin(), view.end(), [](std::uint8_t b) { return b == 0; })) return false;
  if (length_ == 4) return bytes_[0] < 224;
  return (bytes_[0] & 0xE0) == 0x20;
}

bool operator==(const PeerAddress& a, const PeerAddress& b) {
  // The lengths are compared first because std::equal is given no end for b and reads as many
  // bytes as a has.
  return a.length_ == b.length_ && a.port_ == b.port_ && std::equal(a.ip().begin(), a.ip().end(), b.ip().begin());
}

}  // namespace qx

std::size_t std::hash<qx::PeerAddress>::operator()(const qx::PeerAddress& address) const noexcept {
  // FNV-1a over the byte count, the bytes and the port.
  std::uint64_t h = 1469598103934665603ull;
  // The xor comes before the multiplication, which is what makes this the 1a variant. Only values
  // that operator== compares may be fed, or equal addresses could hash differently.
  const auto feed = [&h](std::uint8_t byte) {
    h ^= byte;
    h *= 1099511628211ull;
  };
  feed(static_cast<std::uint8_t>(address.ip().size()));
  for (std::uint8_t b : address.ip()) feed(b);
  // The port goes in as two bytes, high one first, because feed takes one byte at a time.
  feed(static_cast<std::uint8_t>(address.port() >> 8));
  feed(static_cast<std::uint8_t>(address.port()));
  return static_cast<std::size_t>(h);
}
