/*
 * Adapts the kit's AwayHost to AwayPort and hands back a factory that gives null, not a half-built
 * port, when the service port has no kit service or AwayHost::make returns none.
 */
#include "host/core/KitAway.hpp"

#include "kit/outside/AwayHost.hpp"
#include "kit/outside/SystemPortMapper.hpp"

namespace qx {

namespace {
class KitAwayPort : public AwayPort {
 public:
  explicit KitAwayPort(std::shared_ptr<AwayHost> host) : host_(std::move(host)) {}
  // Drops this reference to the host without calling stop() on it.
  ~KitAwayPort() override = default;
  void start() override { host_->start(); }
  void stop() override { host_->stop(); }

 private:
  std::shared_ptr<AwayHost> host_;
};
}  // namespace

AwayFactory makeKitAway() {
  return [](ServicePort& service, const HostIdentity& identity, AwayConfig config) -> std::unique_ptr<AwayPort> {
    auto kit = service.kitService();
    if (!kit) return nullptr;
    auto host = AwayHost::make(std::move(kit), identity, config, std::make_shared<SystemPortMapper>());
    if (!host) return nullptr;
    // The adapter takes over the factory's own reference to the host.
    return std::make_unique<KitAwayPort>(std::move(host));
  };
}

}  // namespace qx
