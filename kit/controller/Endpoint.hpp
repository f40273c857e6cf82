#pragma once
// Where a link or a pairing attempt dials: a service found by browsing, or host-and-port text
// (a stored address or a pairing code's). The kind is part of the identity, so a browsed
// service never equals a stored address, even when both name the same socket.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/protocol/Net.hpp"

namespace qx {

class Endpoint {
 public:
  enum class Kind : std::uint8_t { browsed, hostPort };

  // A browse result: its service name, type and domain, and the address it resolved to
  // (numeric host; an IPv6 link-local address keeps "%interface").
  static Endpoint browsed(std::string name, std::string type, std::string domain, Net::HostPort address);
  // "host:port" text, an IPv6 host in brackets; absent when it does not read as one.
  static std::optional<Endpoint> hostPort(std::string_view text);

  Kind kind() const { return kind_; }
  // What to dial: a numeric address for a browsed service; the text's host (maybe a name) and
  // port otherwise.
  const Net::HostPort& address() const { return address_; }
  const std::string& serviceName() const { return name_; }
  const std::string& serviceType() const { return type_; }
  const std::string& serviceDomain() const { return domain_; }
  // The host text as given (hostPort only).
  const std::string& text() const { return text_; }

  friend bool operator==(const Endpoint&, const Endpoint&) = default;

 private:
  Endpoint() = default;
  Kind kind_ = Kind::hostPort;
  std::string name_;
  std::string type_;
  std::string domain_;
  std::string text_;
  Net::HostPort address_;
};

}  // namespace qx
