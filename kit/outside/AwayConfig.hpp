#pragma once
// The one record that configures reach from outside the home network. Each side reads the
// fields it needs when it makes its objects; those keep their own copies.
#include <functional>
#include <optional>
#include <string>

#include "kit/protocol/PeerAddress.hpp"
#include "platform/http/Url.hpp"

namespace qx {

struct AwayConfig {
  using Authorize = std::function<void(std::function<void(bool)>)>;

  // Base URL of the rendezvous service (http or https).
  http::Url rendezvous;
  // STUN server as host:port ([v6]:port); absent or unresolvable means no probe.
  std::optional<std::string> stun;
  // Local address and port of the outside socket; absent means any.
  std::optional<PeerAddress> bind;
  bool loopbackOnly;
  bool forceRelay;
  // Asked before an outside attempt; empty means no question.
  Authorize authorize;
  // Settings suite of the relay fair-use record; absent means the standard store.
  std::optional<std::string> fairUseSuite;

  AwayConfig(http::Url rendezvous, std::optional<std::string> stun, std::optional<PeerAddress> bind, bool loopbackOnly,
             bool forceRelay, Authorize authorize, std::optional<std::string> fairUseSuite)
      : rendezvous(std::move(rendezvous)),
        stun(std::move(stun)),
        bind(bind),
        loopbackOnly(loopbackOnly),
        forceRelay(forceRelay),
        authorize(std::move(authorize)),
        fairUseSuite(std::move(fairUseSuite)) {}
};

}  // namespace qx
