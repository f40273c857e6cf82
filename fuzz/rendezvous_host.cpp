// What the host reads from the rendezvous service. The first byte chooses a text frame (even) or
// a binary one (odd). A challenge is answered, with a fixed identity, by an auth message whose
// members decode to a 32-byte key and a 64-byte signature; mailbox frames split and join back.
#include <cmath>
#include <string_view>

#include "fuzz/Check.hpp"
#include "kit/outside/RendezvousWire.hpp"
#include "kit/security/HostIdentity.hpp"
#include "kit/security/Json.hpp"
#include "platform/encoding/Base64.hpp"

using namespace qx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const HostIdentity identity = *HostIdentity::fromSeed(Bytes(32, 0x42));
  const ByteView rest(data + 1, size - 1);
  if (data[0] % 2 == 1) {
    const auto message = RendezvousWire::splitMailbox(rest);
    CHECK(message.has_value() == (rest.size() > 4));
    if (message) {
      CHECK(!message->message.empty());
      CHECK(RendezvousWire::joinMailbox(message->mailbox, message->message) == Bytes(rest.begin(), rest.end()));
    }
    return 0;
  }
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  const auto message = RendezvousWire::parseServerText(text);
  if (!message) return 0;
  if (const auto* backoff = std::get_if<RendezvousWire::Backoff>(&*message)) {
    CHECK(std::isfinite(backoff->seconds) && backoff->seconds >= 0 && backoff->seconds <= RendezvousWire::maxSeconds);
  }
  if (const auto* challenge = std::get_if<RendezvousWire::Challenge>(&*message)) {
    const auto answer = RendezvousWire::authMessage(identity, challenge->nonce);
    CHECK(answer.has_value());
    const auto value = json::parse(ByteView(reinterpret_cast<const std::uint8_t*>(answer->data()), answer->size()));
    CHECK(value && value->is_object());
    CHECK(json::string(*value, "t") == "auth");
    const auto pub = base64Decode(json::string(*value, "pub").value_or("!"));
    const auto sig = base64Decode(json::string(*value, "sig").value_or("!"));
    CHECK(pub && pub->size() == 32);
    CHECK(sig && sig->size() == 64);
  }
  return 0;
}
