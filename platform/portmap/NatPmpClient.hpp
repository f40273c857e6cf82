#pragma once
// A NAT-PMP client (RFC 6886) for one UDP port mapping at a time. Its socket and timers run on
// the queue given to map; map, unmap and destruction happen on that queue too. Results are
// always posted, so none arrives before map returns, and none after unmap or destruction.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace qx {
class Queue;
}

namespace qx::portmap {

class NatPmpClient {
 public:
  struct Gateway {
    std::array<std::uint8_t, 4> address{};
    std::uint16_t port = 5351;
  };
  struct Options {
    double initialRetry = 0.25;  // seconds before the first resend; doubles after each
    int attempts = 9;            // sends of one request before it counts as failed
    std::uint32_t requestedLifetime = 7200;
    double failedRetry = 600;  // a failed attempt starts again after this long
  };
  struct Mapping {
    std::array<std::uint8_t, 4> address{};
    std::uint16_t port = 0;
    friend bool operator==(const Mapping&, const Mapping&) = default;
  };
  using Callback = std::function<void(std::optional<Mapping>)>;
  // Asked at every map; nothing means no gateway, reported as no mapping.
  using GatewaySource = std::function<std::optional<Gateway>()>;

  NatPmpClient(GatewaySource gateway, Options options);
  explicit NatPmpClient(GatewaySource gateway) : NatPmpClient(std::move(gateway), Options{}) {}
  ~NatPmpClient();  // as unmap
  NatPmpClient(const NatPmpClient&) = delete;
  NatPmpClient& operator=(const NatPmpClient&) = delete;

  // Ends any earlier request (its mapping is deleted and its callback dropped), then asks for
  // internalPort with the same external port. onMapped hears every result: the external
  // address and port while a mapping holds, nothing when it failed or was refused.
  void map(std::uint16_t internalPort, Queue& queue, Callback onMapped);
  // Cancels timers, drops the callback and sends one deletion.
  void unmap();

 private:
  struct Session;
  GatewaySource gateway_;
  Options options_;
  std::shared_ptr<Session> session_;
};

}  // namespace qx::portmap
