#pragma once
// PortMapper on our NAT-PMP client: the router is the IPv4 default gateway.
#include <memory>

#include "kit/outside/PortMapper.hpp"
#include "platform/portmap/NatPmpClient.hpp"

namespace qx {

class SystemPortMapper final : public PortMapper {
 public:
  // Finds the default gateway from the route table at every map.
  SystemPortMapper();
  // A fixed gateway (4-byte address and its port).
  SystemPortMapper(const PeerAddress& gateway, portmap::NatPmpClient::Options options);
  ~SystemPortMapper() override;

  void map(std::uint16_t port, Queue& queue, OnMapped onMapped) override;
  void unmap() override;

 private:
  std::unique_ptr<portmap::NatPmpClient> client_;
};

}  // namespace qx
