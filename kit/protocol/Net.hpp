#pragma once
// This machine's network: its interface addresses, the home-network tests, reading IP
// literals and writing and reading host-and-port text. Nothing here throws; text that cannot
// be read gives nothing or false.
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/protocol/Bytes.hpp"

namespace qx {

// A port number: an optional "+", then decimal digits, at most 65535. Nothing else (no
// space, no "-", not empty).
std::optional<std::uint16_t> parsePort(std::string_view text);

namespace Net {

// One address of one interface.
struct Interface {
  std::string name;     // eth0, wlp2s0, lo
  std::string address;  // numeric; IPv6 link-local keeps "%name"; empty if it cannot be written
  int prefix = 0;       // one bits in the netmask
  bool pointToPoint = false;
  friend bool operator==(const Interface&, const Interface&) = default;
};

// A host (name or literal, without brackets) and a port.
struct HostPort {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const HostPort&, const HostPort&) = default;
};

// The addresses of the interfaces that are up, IPv4 and IPv6, loopback included, in the
// system's order; empty when the list cannot be read. Read afresh on every call.
std::vector<Interface> interfaces();

// Whether an interface with this name can be on the home network: names beginning with
// "en", "eth", "wl", "br" or "bridge"; "lo…" only when allowLoopback. Tunnels, VPNs,
// containers and virtual links (tun, wg, docker, veth, virbr, …) never are. Whether the
// interface is point-to-point is the caller's separate test.
bool isHomeInterfaceName(std::string_view name, bool allowLoopback);

// Whether a peer at this address text (an IPv6 scope may follow "%") is on one of the home
// networks among interfaces.
bool isHomeAddress(std::string_view address, std::span<const Interface> interfaces, bool allowLoopback);

// Whether a connection that arrived over the named interface counts as home; no name is home.
bool isHomeInterface(std::optional<std::string_view> name, std::span<const Interface> interfaces,
                     bool allowLoopback);

// Whether the leading prefix bits of a and b agree. The prefix is clamped to the length of a;
// lists of different lengths are never on the same subnet.
bool sameSubnet(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, int prefix);

// An IPv4 (4 bytes) or IPv6 (16 bytes) literal. Text from the first "%" on (an IPv6 scope)
// is ignored; text beginning with "%" gives nothing. No name lookup.
std::optional<Bytes> ipBytes(std::string_view text);

// An IPv6 scope to an interface name: a decimal interface index becomes that interface's
// name; anything else (a name, an unknown index, empty text) comes back unchanged.
std::string scopeInterfaceName(std::string_view scope);

// The numeric text of a socket address (getnameinfo, NI_NUMERICHOST); empty on failure.
std::string numericHost(const sockaddr* address, socklen_t length);

// The first IPv4 address, in the system's order, of an interface that is up, not loopback
// and has a home interface name; as dotted text.
std::optional<std::string> primaryAddress();

// "host:port", or "[host]:port" when the host contains ":".
std::string hostPort(std::string_view host, std::uint16_t port);

// "host:port" split at the last ":"; one pair of brackets around the host is removed. No
// colon, a port that is not a valid non-zero port, or an empty host gives nothing.
std::optional<HostPort> endpoint(std::string_view text);

// Whether host-and-port text names this machine's loopback: a host beginning with "127.",
// "::1" or "localhost" (brackets trimmed). Text without a colon is not.
bool isLoopback(std::string_view text);

// The host's text without the port.
std::string hostText(const HostPort& endpoint);

}  // namespace Net
}  // namespace qx
