#include "kit/outside/SystemPortMapper.hpp"

#include <algorithm>

#include "platform/portmap/NatPmpMessage.hpp"

#include "platform/portmap/DefaultGateway.hpp"

namespace qx {

SystemPortMapper::SystemPortMapper()
    : client_(std::make_unique<portmap::NatPmpClient>(
          []() -> std::optional<portmap::NatPmpClient::Gateway> {
            const auto address = portmap::defaultGateway();
            if (!address) return std::nullopt;
            return portmap::NatPmpClient::Gateway{*address, portmap::natPmpPort};
          },
          portmap::NatPmpClient::Options{})) {}

SystemPortMapper::SystemPortMapper(const PeerAddress& gateway, portmap::NatPmpClient::Options options) {
  std::optional<portmap::NatPmpClient::Gateway> fixed;
  if (gateway.isIPv4()) {
    portmap::NatPmpClient::Gateway g;
    std::ranges::copy(gateway.ip(), g.address.begin());
    g.port = gateway.port();
    fixed = g;
  }
  client_ = std::make_unique<portmap::NatPmpClient>([fixed] { return fixed; }, options);
}

SystemPortMapper::~SystemPortMapper() = default;

void SystemPortMapper::map(std::uint16_t port, Queue& queue, OnMapped onMapped) {
  client_->map(port, queue, [onMapped = std::move(onMapped)](std::optional<portmap::NatPmpClient::Mapping> m) {
    if (!onMapped) return;
    if (!m) {
      onMapped(std::nullopt);
      return;
    }
    onMapped(PeerAddress::make(m->address, m->port));
  });
}

void SystemPortMapper::unmap() { client_->unmap(); }

}  // namespace qx
