// A pairing attempt against a host that knows the code, driven by a script: its replies (it may
// answer the hello or not), sealed grants with any body, other sealed packets, byes, raw and
// foreign-version datagrams, and time steps. The result comes exactly once, once the deadlines
// have passed at the latest, and holds a record only when a grant was sealed to the client.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>

#include "fuzz/Check.hpp"
#include "fuzz/controller_world.hpp"

using namespace qx;

namespace {

bool ready(std::future<ControllerClient::PairResult>& f) {
  return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  fuzz::ControllerWorld w;
  std::array<std::uint8_t, PairingCode::secretLength> secret{};
  secret.fill(0x5A);
  const PairingCode code(secret, w.host.macID, std::string("192.168.1.20:5000"));
  w.host.code = code;
  w.host.answerHellos = in.ConsumeBool();
  int waiting = 0;
  auto result = w.client->pair(code, "Pad", [&waiting] { waiting += 1; });
  bool granted = false;
  for (int step = 0; step < 100 && in.remaining_bytes() > 0; ++step) {
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
      case 0: {
        PairingGrant g;
        const auto head = in.ConsumeBytes<std::uint8_t>(48);
        std::copy_n(head.begin(), std::min<std::size_t>(head.size(), 16), g.deviceID.begin());
        if (head.size() > 16) std::copy(head.begin() + 16, head.end(), g.key.begin());
        g.hostID = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 20));
        g.macName = in.ConsumeRandomLengthString(80);
        granted = w.host.send(Packet{g}) || granted;
        break;
      }
      case 1: w.host.send(fuzz::hostPacket(in)); break;
      case 2: w.host.sendRaw(in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 80))); break;
      case 3: w.host.sendRaw(Bytes{in.ConsumeIntegral<std::uint8_t>(), 6, 0}); break;
      case 4: w.advance(in.ConsumeFloatingPointInRange<double>(0, 10)); break;
      default: w.host.answerHellos = in.ConsumeBool(); break;
    }
    w.settle();
    CHECK(waiting <= 1);
  }
  // Past every deadline (the answer's and the approval's) the result is there.
  for (int i = 0; i < 3 && !ready(result); ++i) w.advance(130);
  CHECK(ready(result));
  const auto got = result.get();
  CHECK(!got || granted);
  CHECK(waiting <= 1);
  return 0;
}
