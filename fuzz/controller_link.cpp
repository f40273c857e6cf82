// A session with a host that knows the client (its fixed keys, so sealed datagrams open), driven
// by a script: the host's sealed packets and raw datagrams, time steps, path changes and the
// public calls. After every step the newest-only streams hold at most one value, the outbox
// stays within its bound, at most one connection is open and timers run only with a link; at
// the end, with a session, fresh input leaves within 30 ms of virtual time.
#include <cstddef>
#include <cstdint>

#include "fuzz/Check.hpp"
#include "fuzz/controller_world.hpp"

using namespace qx;
using Probe = ControllerClientProbe;

namespace {

template <class T>
void checkNewestOnly(EventStream<T>& stream) {
  (void)stream.poll();
  CHECK(!stream.poll().has_value());
}

void publicCall(fuzz::ControllerWorld& w, FuzzedDataProvider& in) {
  auto& c = *w.client;
  switch (in.ConsumeIntegralInRange<int>(0, 11)) {
    case 0: c.sendInput(KeyEvent{}); break;
    case 1: c.sendInput(TextEvent{in.ConsumeRandomLengthString(40)}); break;
    case 2: c.updateMotion(MotionTotals{in.ConsumeIntegral<std::int32_t>(), in.ConsumeIntegral<std::int32_t>(), 0, 0}); break;
    case 3: c.pause(); break;
    case 4: c.unpause(); break;
    case 5: c.disconnect(); break;
    case 6: c.connect(w.host.mac()); break;
    case 7: c.selectDisplay(in.ConsumeIntegralInRange<std::uint32_t>(0, 3)); break;
    case 8: c.setQuality(static_cast<Quality>(in.ConsumeIntegralInRange<int>(0, 2))); break;
    case 9: c.sendClipboard(in.ConsumeRandomLengthString(64)); break;
    case 10: c.migrate(); break;
    default: c.requestClipboard(); break;
  }
}

std::size_t dataWithEvents(const testing::FakeHost& host) {
  std::size_t n = 0;
  for (const auto& body : host.packets<DataBody>()) n += body.events.empty() ? 0 : 1;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  fuzz::ControllerWorld w;
  w.client->connect(w.host.mac());
  w.advance(0.02);
  for (int step = 0; step < 200 && in.remaining_bytes() > 0; ++step) {
    switch (in.ConsumeIntegralInRange<int>(0, 6)) {
      case 0: w.host.send(fuzz::hostPacket(in)); break;
      case 1: w.host.sendRaw(in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 80))); break;
      case 2: w.advance(in.ConsumeFloatingPointInRange<double>(0, 4)); break;
      case 3: w.advance(in.ConsumeFloatingPointInRange<double>(0.001, 0.05)); break;
      case 4: publicCall(w, in); break;
      case 5: w.paths.emit(in.ConsumeRandomLengthString(40)); break;
      default: w.host.answerPings = in.ConsumeBool(); break;
    }
    w.settle();
    checkNewestOnly(w.client->macs());
    checkNewestOnly(w.client->macState());
    checkNewestOnly(w.client->hostInfo());
    checkNewestOnly(w.client->clipboardText());
    while (w.client->status().poll()) {
    }
    CHECK(Probe::pending(*w.client) <= ControllerClient::maxPendingEvents);
    CHECK(w.openConnections() <= 1);
    CHECK(!Probe::timersRunning(*w.client) || Probe::hasLink(*w.client));
  }
  w.host.send(Packet{Ping{1}});  // heard just now, so the heartbeat cannot end it meanwhile
  w.settle();
  if (Probe::hasChannel(*w.client) && Probe::pending(*w.client) < ControllerClient::maxPendingEvents) {
    const std::size_t before = dataWithEvents(w.host);
    w.client->sendInput(KeyEvent{});
    for (int i = 0; i < 6 && dataWithEvents(w.host) == before; ++i) w.advance(0.005);
    CHECK(dataWithEvents(w.host) > before);
  }
  return 0;
}
