// The test rendezvous server's rules over arbitrary bytes, with one fixed registered host: the
// first byte picks the rule. Whatever the input, a route names a well-formed id, only the
// registered host's own key passes an auth, and only a ticket signed by that key is accepted.
#include <cstdint>
#include <cstdlib>

#include "kit/protocol/Hex.hpp"
#include "kit/security/HostIdentity.hpp"
#include "platform/encoding/Base64.hpp"
#include "testing/outside/RendezvousRules.hpp"

namespace {

using namespace qx;
namespace rv = qx::testing::rendezvous;

void check(bool condition) {
  if (!condition) std::abort();
}

const HostIdentity& host() {
  static const HostIdentity identity = *HostIdentity::fromSeed(Bytes(32, 0x42));
  return identity;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteView input(data + 1, size - 1);
  const std::string text(input.begin(), input.end());
  const std::string id = hexString(host().hostID());
  switch (data[0] % 6) {
    case 0: {
      const auto r = rv::route(text, size % 2 ? "/rv" : "");
      if (r.kind == rv::Route::Kind::host || r.kind == rv::Route::Kind::visit) check(rv::isHostId(r.id));
      break;
    }
    case 1: {
      // The host's text against a fixed nonce.
      const Bytes nonce(32, 7);
      const auto out = rv::checkAuth(input, id, nonce);
      if (out.kind == rv::AuthOutcome::Kind::accepted) check(out.publicKey == host().publicKey());
      if (out.kind == rv::AuthOutcome::Kind::refused) check(!out.reason.empty());
      break;
    }
    case 2: {
      if (auto request = rv::parseTurnRequest(input)) {
        if (auto* ticket = std::get_if<rv::TicketRequest>(&*request)) {
          const auto refusal = rv::refuseTicket(ticket->ticket, 1.8e9, [&](const std::string& hostId) {
            return hostId == id ? std::optional(host().publicKey()) : std::nullopt;
          });
          if (!refusal) {
            auto bytes = RelayTicket::fromBytes(*base64Decode(ticket->ticket));
            check(bytes && bytes->publicKey == host().publicKey() && bytes->isValid(1.8e9));
          }
        }
      }
      break;
    }
    case 3: {
      // Raw ticket bytes.
      const auto refusal = rv::refuseTicket(base64Encode(input), 1.8e9, [&](const std::string& hostId) {
        return hostId == id ? std::optional(host().publicKey()) : std::nullopt;
      });
      if (!refusal) check(input.size() == RelayTicket::encodedLength);
      break;
    }
    case 4:
      (void)rv::parseUsedReport(input);
      break;
    case 5: {
      if (auto split = rv::splitMailboxFrame(input)) {
        check(rv::mailboxFrame(split->first, split->second) == Bytes(input.begin(), input.end()));
      } else {
        check(input.size() <= 4);
      }
      break;
    }
  }
  return 0;
}
