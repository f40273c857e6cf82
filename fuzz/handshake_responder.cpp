// A fresh responder reading arbitrary bytes as message 1: a failure leaves it untouched, and a
// success leaves a responder that can answer.
#include <cstdint>
#include <cstdlib>

#include "fuzz/SecurityFixtures.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = qx::fuzzing::responder();
  const auto hash = r.handshakeHash();
  auto payload = r.readMessage(qx::ByteView(data, size));
  if (!payload) {
    if (r.step() != 0 || !(r.handshakeHash() == hash)) std::abort();
    if (size < qx::Handshake::minMessageLength && !(payload.error() == qx::QXError::malformed())) std::abort();
    return 0;
  }
  if (r.step() != 1 || payload->size() != size - qx::Handshake::minMessageLength) std::abort();
  auto reply = r.writeMessage({});
  // Only a small-order ephemeral key in the message can make the answer fail.
  if (!reply && !(reply.error() == qx::QXError::authenticationFailed())) std::abort();
  if (reply && (!r.isComplete() || reply->size() != qx::Handshake::minMessageLength)) std::abort();
  return 0;
}
