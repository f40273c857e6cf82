#pragma once
// A UDP endpoint: 4 (IPv4) or 16 (IPv6) address bytes in network order and a port. An
// IPv4-mapped IPv6 address (::ffff:a.b.c.d) is always held as its 4 IPv4 bytes, so two
// spellings of one IPv4 peer compare equal and classification can read the first bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qx {

class PeerAddress {
 public:
  // 4 bytes, or 16 bytes (mapped ones become 4); any other length gives nothing.
  static std::optional<PeerAddress> make(std::span<const std::uint8_t> ip, std::uint16_t port);
  // A numeric host (IPv4 first, then IPv6; a "%scope" suffix is dropped). No name lookup.
  static std::optional<PeerAddress> fromHost(std::string_view host, std::uint16_t port);
  // "host:port" split at the last colon: 192.0.2.7:3478, [2001:db8::1]:3478. Brackets are
  // trimmed from both ends of the host; the port is read by parsePort.
  static std::optional<PeerAddress> parse(std::string_view text);

  std::span<const std::uint8_t> ip() const { return {bytes_.data(), length_}; }
  std::uint16_t port() const { return port_; }
  // inet_ntop of the address, without the port.
  std::string ipText() const;
  // ipText and port, IPv6 in brackets: 192.0.2.7:3478, [2001:db8::1]:3478.
  std::string description() const;

  // Classification by the address bytes alone.
  bool isIPv4() const { return length_ == 4; }
  bool isLoopback() const;       // 127.0.0.0/8, ::1
  bool isLinkLocal() const;      // 169.254.0.0/16, fe80::/10
  bool isPrivate() const;        // 10/8, 172.16/12, 192.168/16, fc00::/7
  bool isSharedAddress() const;  // 100.64.0.0/10
  // Globally routable unicast: none of the above, not all zero, IPv4 below 224.0.0.0, IPv6 in
  // 2000::/3.
  bool isPublic() const;

  friend bool operator==(const PeerAddress& a, const PeerAddress& b);

 private:
  PeerAddress() = default;
  std::array<std::uint8_t, 16> bytes_{};
  std::uint8_t length_ = 0;
  std::uint16_t port_ = 0;
};

}  // namespace qx

template <>
struct std::hash<qx::PeerAddress> {
  std::size_t operator()(const qx::PeerAddress& address) const noexcept;
};
