// Relay credential answers and TURN URLs: any credential has a finite lifetime in range and a
// server that ends in ":" and digits, which turnServer gives for one of its URLs.
#include <cmath>
#include <string>
#include <string_view>

#include "fuzz/Check.hpp"
#include "kit/outside/RendezvousVisit.hpp"
#include "kit/outside/RendezvousWire.hpp"
#include "kit/security/Json.hpp"

using namespace qx;
using Credential = RendezvousVisit::Credential;

namespace {
void checkServer(const std::string& server) {
  const auto colon = server.rfind(':');
  CHECK(colon != std::string::npos && colon > 0 && colon + 1 < server.size());
  for (std::size_t i = colon + 1; i < server.size(); ++i) CHECK(server[i] >= '0' && server[i] <= '9');
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);
  if (const auto credential = Credential::parse(bytes)) {
    CHECK(std::isfinite(credential->ttl) && credential->ttl > 0 && credential->ttl <= RendezvousWire::maxSeconds);
    checkServer(credential->server);
  }
  // Every line as one URL.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    if (const auto server = Credential::turnServer(text.substr(start, end - start))) checkServer(*server);
    start = end + 1;
  }
  return 0;
}
