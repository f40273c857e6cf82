// An initiator that sent message 1 reads arbitrary bytes as message 2. After a failure the
// genuine message 2 must still complete the handshake: every call is transactional.
#include <cstdint>
#include <cstdlib>

#include "fuzz/SecurityFixtures.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qx::fuzzing;
  auto i = initiator();
  if (!i.writeMessage(qx::Bytes{'h', 'i'})) std::abort();
  const auto hash = i.handshakeHash();
  auto read = i.readMessage(qx::ByteView(data, size));
  if (read) {
    if (!i.isComplete()) std::abort();
    return 0;
  }
  if (i.step() != 1 || !(i.handshakeHash() == hash)) std::abort();
  auto genuine = i.readMessage(genuineMessage2());
  if (!genuine || !i.isComplete()) std::abort();
  auto r = responder();
  (void)r.readMessage(genuineMessage1());
  (void)r.writeMessage(qx::Bytes{7, 0, 0, 0, 3, 'M', 'a', 'c'});
  if (!(r.handshakeHash() == i.handshakeHash())) std::abort();
  return 0;
}
