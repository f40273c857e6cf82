/*
 * Builds both kinds of endpoint, filling just the fields a kind uses; the rest stay at their
 * defaults, so equality can compare every field.
 */
#include "kit/controller/Endpoint.hpp"

#include <utility>

namespace qx {

Endpoint Endpoint::browsed(std::string name, std::string type, std::string domain, Net::HostPort address) {
  Endpoint e;
  e.kind_ = Kind::browsed;
  e.name_ = std::move(name);
  e.type_ = std::move(type);
  e.domain_ = std::move(domain);
  e.address_ = std::move(address);
  return e;
}

std::optional<Endpoint> Endpoint::hostPort(std::string_view text) {
  auto address = Net::endpoint(text);
  if (!address) return std::nullopt;
  Endpoint e;
  e.kind_ = Kind::hostPort;
  // Equality includes this text, so two spellings of one address differ.
  e.text_ = std::string(text);
  e.address_ = std::move(*address);
  return e;
}

}  // namespace qx
