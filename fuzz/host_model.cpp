// A script of service events, user operations, confirmation replies, readings and time steps
// over the host model on its fakes; the model's invariants hold after every step.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <set>

#include "fuzz/Check.hpp"
#include "host/core/fakes/HostModelFixture.hpp"

namespace {

using qx::HostModelFixture;
using qx::HostService;

// Inserts each id into a set and stops at the first one already there, so ids "0a", "0b", "0a"
// give false on the third entry. An empty list passes.
template <class List>
bool uniqueByID(const List& list, auto id) {
  std::set<std::string> seen;
  for (const auto& entry : list) {
    if (!seen.insert(id(entry)).second) return false;
  }
  return true;
}

}  // namespace

// Every choice is drawn from the input in program order, so adding, removing or reordering a draw
// changes what saved inputs do.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  HostModelFixture::Setup setup;
  setup.memoryDefaults = true;
  setup.outsideReady = in.ConsumeBool();
  setup.loopbackOnly = in.ConsumeBool();
  setup.build = {{"QXOutside", "YES"}, {"QXRendezvousURL", "https://meet.example.test/"}};
  if (in.ConsumeBool()) setup.environment = {{"REAL_INPUT", "1"}, {"REAL_CAPTURE", "1"}};
  HostModelFixture f(setup);
  auto& m = f.model();
  // Four fixed devices make the same ids come back often. The last two names carry a placeholder
  // with markup and no text at all.
  const qx::PairedDevice devices[4] = {HostModelFixture::device("0a", "A"), HostModelFixture::device("0b", "B"),
                                       HostModelFixture::device("0c", "%@ <b>"), HostModelFixture::device("0d", "")};
  // The link at the latest copy made while a code existed. It is not cleared when the code goes
  // away, so compare it only while the model reports a copy.
  std::optional<std::string> copiedLink;

  // Each step draws at least a device, a request id and an operation. If the input runs out inside
  // a step, the remaining draws give the lowest value of their range, and the loop then ends.
  for (int step = 0; step < 200 && in.remaining_bytes() > 0; ++step) {
    const auto& device = devices[in.ConsumeIntegralInRange<int>(0, 3)];
    const std::uint32_t request = in.ConsumeIntegralInRange<std::uint32_t>(1, 3);
    switch (in.ConsumeIntegralInRange<int>(0, 16)) {
      case 0: {
        switch (in.ConsumeIntegralInRange<int>(0, 9)) {
          case 0:
            f.send(HostService::Ready{4000});
            break;
          case 1:
            f.send(HostService::Failed{static_cast<HostService::Failure>(in.ConsumeIntegralInRange<int>(0, 2))});
            break;
          case 2:
            f.send(HostService::PairingRequest{request, device.name});
            break;
          case 3:
            // The service's list gets the device before the event goes out, so the list already
            // holds it when the model handles the pairing.
            f.service().deviceList.push_back(device);
            f.send(HostService::Paired{device});
            break;
          case 4: {
            // A copy with a step-dependent date: the same id can arrive again with different
            // contents, and the check on connect requests must still find it once.
            auto asked = device;
            asked.lastSeen = qx::Date{static_cast<double>(step)};
            f.send(HostService::ConnectRequest{asked});
            break;
          }
          case 5:
            f.send(HostService::Connected{device});
            break;
          case 6:
            f.send(HostService::LinkLost{device});
            break;
          case 7:
            f.send(HostService::Resumed{device});
            break;
          case 8:
            f.send(HostService::Disconnected{device});
            break;
          default:
            f.send(HostService::PairingClosed{});
            break;
        }
        break;
      }
      case 1:
        m.startPairing();
        break;
      case 2:
        m.cancelPairing();
        break;
      case 3:
        m.copyLink();
        if (m.code()) copiedLink = m.code()->url();
        break;
      case 4:
        f.pasteboard->otherAppWrites("other");
        break;
      case 5:
        m.chooseAccess(static_cast<HostService::Access>(in.ConsumeIntegralInRange<int>(0, 2)));
        break;
      case 6:
        f.owner->answer(in.ConsumeBool());
        break;
      case 7: {
        // Taken before the answer, which may clear the pending request. With request 2 shown,
        // answering 3 must add no service call, while answering 2 must add exactly one.
        const bool shown = m.pairingRequest() && m.pairingRequest()->id == request;
        const auto before = std::ranges::count_if(f.service().calls, [](const std::string& c) {
          return c.starts_with("answerPairing(");
        });
        m.answerPairing(request, in.ConsumeBool());
        const auto after = std::ranges::count_if(f.service().calls, [](const std::string& c) {
          return c.starts_with("answerPairing(");
        });
        CHECK(after == before + (shown ? 1 : 0));
        break;
      }
      case 8:
        m.answerConnect(device, in.ConsumeBool());
        break;
      case 9:
        m.setAskFirst(in.ConsumeBool());
        break;
      case 10:
        m.setKeepAwake(in.ConsumeBool());
        break;
      case 11:
        m.setPaused(in.ConsumeBool());
        break;
      case 12:
        m.watchPermissions(in.ConsumeBool());
        break;
      case 13:
        // These writes change only the fakes; no model method is called in this step.
        f.permissions.screen = in.ConsumeBool();
        f.permissions.input = in.ConsumeBool();
        f.lock.locked = in.ConsumeBool();
        f.lock.asleep = in.ConsumeBool();
        f.service().externalPower = in.ConsumeBool();
        break;
      case 14:
        // Tenths give fractional steps from 0 to 130: a draw of 605 advances by 60.5.
        f.advance(in.ConsumeIntegralInRange<int>(0, 1300) / 10.0);
        break;
      case 15:
        m.refreshPermissions();
        break;
      default:
        f.service().reportCaptureFailure(in.ConsumeBool());
        f.run();
        break;
    }
    // A code and a pairing request must not be present together.
    CHECK(!(m.code() && m.pairingRequest()));
    CHECK(uniqueByID(m.visitors(), [](const auto& v) { return v.device.id; }));
    CHECK(uniqueByID(m.connectRequests(), [](const auto& d) { return d.id; }));
    // Bits 0 and 2 must stay clear: 0x30 passes, 0x35 leaves 0x05 and fails. The next check
    // applies the same mask to the states the service recorded.
    CHECK((m.macState().rawValue & 0x05) == 0);
    for (std::uint8_t sent : f.service().states()) CHECK((sent & 0x05) == 0);
    // While a copy is reported, the current code must still be the one copied; a replaced or
    // missing code fails here.
    if (m.copiedChange()) CHECK(m.code() && copiedLink == m.code()->url());
    CHECK(f.owner->open() <= 1);
  }
  return 0;
}
