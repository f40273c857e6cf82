// What a visitor reads from the rendezvous service: a refusal or nothing, with a bounded wait.
#include <cmath>
#include <string_view>

#include "fuzz/Check.hpp"
#include "kit/outside/RendezvousWire.hpp"

using namespace qx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto refusal = RendezvousWire::parseVisitText(text);
  if (!refusal) return 0;
  CHECK(!std::holds_alternative<RendezvousVisit::Other>(*refusal));
  if (const auto* busy = std::get_if<RendezvousVisit::Busy>(&*refusal)) {
    CHECK(std::isfinite(busy->retryAfter) && busy->retryAfter >= 0 && busy->retryAfter <= RendezvousWire::maxSeconds);
  }
  return 0;
}
