/*
 * Builds a controller client whose clock, connections, browser, path monitor and decoder are all
 * under the script's control, and turns fuzz input into packets for the fake host to send. Work
 * reaches the client through its queue, so a target acts on a fake or on the client, settles the
 * queue, and only then checks the state. The probe reads that state on the same queue. Time moves
 * only when advance is called, which makes a run repeatable from its input.
 */
#pragma once
// What the controller's link and pairing fuzz targets share: a client on a ManualClock with the
// fake transports and the fake host (fixed keys, so sealed datagrams open), the reads of its
// private state the invariants need, and the host's packets the script can send.
#include <fuzzer/FuzzedDataProvider.h>

#include <memory>
#include <string>

#include "kit/controller/ControllerClient.hpp"
#include "kit/controller/Link.hpp"
#include "platform/dispatch/Clock.hpp"
#include "testing/controller/ControllerFakes.hpp"
#include "testing/controller/FakeHost.hpp"

namespace qx {

// Reads the client's fields on its queue.
struct ControllerClientProbe {
  // The plain auto return type yields a copy, so no reference to a field leaves the queue.
  template <class F>
  static auto read(ControllerClient& c, F&& fn) {
    return c.queue_->sync([&] { return fn(c); });
  }
  static bool hasLink(ControllerClient& c) {
    return read(c, [](ControllerClient& x) { return x.link_ != nullptr; });
  }
  static bool hasChannel(ControllerClient& c) {
    // A link can exist without a channel, so this is stricter than hasLink.
    return read(c, [](ControllerClient& x) { return x.link_ && x.link_->channel.has_value(); });
  }
  static std::size_t pending(ControllerClient& c) {
    // Zero without a link, so a check against the outbox bound also holds while disconnected.
    return read(c, [](ControllerClient& x) { return x.link_ ? x.link_->outbox.pendingCount() : std::size_t{0}; });
  }
  static bool timersRunning(ControllerClient& c) {
    return read(c, [](ControllerClient& x) { return x.heartbeat_ != nullptr || x.videoTimer_ != nullptr; });
  }
};

namespace fuzz {

struct ControllerWorld {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000.0);
  testing::FakeConnections connections;
  testing::FakeBrowser browser;
  testing::FakePathMonitor paths;
  testing::FakeDecoder decoder;
  testing::FakeHost host;
  std::shared_ptr<ControllerClient> client;

  ControllerWorld() {
    // Attached before the client is created, so the host is in place for the first connection.
    host.attach(connections);
    ControllerClient::Config c;
    c.clock = clock;
    c.wallClock = [] { return Date{800'000'000}; };
    c.makeConnection = connections.factory();
    c.makeBrowser = browser.factory();
    c.makePathMonitor = paths.factory();
    c.makeDecoder = decoder.factory();
    client = ControllerClient::create(std::move(c));
  }
  ~ControllerWorld() {
    // The client is let go here, before the members are destroyed, so the fakes it was configured
    // with still exist at that point.
    decoder.release();
    client.reset();
  }
  // Lets the queue run what was posted, and what that posted in turn.
  void settle() {
    // Each call waits its turn on the client's queue, behind what was posted earlier. Four rounds
    // allow for tasks that post further tasks; a longer chain could still have work left.
    for (int i = 0; i < 4; ++i) (void)client->migrations();
  }
  void advance(double seconds) {
    // Work already posted must run at the old time, or timers it starts would count from the new
    // one. The second settle runs what the step made due.
    settle();
    clock->advance(seconds);
    settle();
  }
  // Connections started and not cancelled.
  std::size_t openConnections() const {
    std::size_t n = 0;
    for (const auto& c : connections.made()) n += c->started() && !c->cancelled() ? 1 : 0;
    return n;
  }
};

// One packet a host could send, from the script.
inline Packet hostPacket(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: {
      VideoFragment f;
      f.frameID = in.ConsumeIntegralInRange<std::uint32_t>(0, 40);
      // Count and index are drawn apart, so a count of 0 and an index past the end, such as 5 of
      // 2, both occur. The small range of frame IDs makes fragments meet in the same frame.
      f.count = in.ConsumeIntegralInRange<std::uint16_t>(0, 8);
      f.index = in.ConsumeIntegralInRange<std::uint16_t>(0, 8);
      f.keyframe = in.ConsumeBool();
      f.captureNs = in.ConsumeIntegral<std::uint64_t>();
      f.payload = SharedBytes(in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 64)));
      return f;
    }
    case 1: {
      Displays d;
      // Up to eight displays share four possible IDs, so duplicates occur, and the current one may
      // be missing from the list.
      d.current = in.ConsumeIntegralInRange<std::uint32_t>(0, 3);
      const int n = in.ConsumeIntegralInRange<int>(0, 8);
      for (int i = 0; i < n; ++i) {
        d.all.push_back({in.ConsumeIntegralInRange<std::uint32_t>(0, 3), in.ConsumeRandomLengthString(80),
                         in.ConsumeIntegral<std::uint16_t>(), in.ConsumeIntegral<std::uint16_t>()});
      }
      d.sharpText = in.ConsumeBool();
      return ControlMessage{d};
    }
    case 2:
      return MacState(in.ConsumeIntegral<std::uint8_t>());
    case 3: {
      ClipPiece p;
      p.id = in.ConsumeIntegralInRange<std::uint32_t>(0, 3);
      p.count = in.ConsumeIntegralInRange<std::uint16_t>(0, 4);
      p.index = in.ConsumeIntegralInRange<std::uint16_t>(0, 4);
      p.bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 64));
      return ControlMessage{p};
    }
    case 4:
      return Pong{in.ConsumeIntegral<std::uint64_t>()};
    case 5:
      return Ping{in.ConsumeIntegral<std::uint64_t>()};
    case 6:
      return static_cast<ByeReason>(in.ConsumeIntegralInRange<int>(0, 3));
    case 7: {
      DataBody d;
      // Drawn without regard to what the client has sent so far.
      d.ack = in.ConsumeIntegralInRange<std::uint32_t>(0, 64);
      return d;
    }
    case 8:
      return ControlMessage{ClipAck{in.ConsumeIntegralInRange<std::uint32_t>(0, 3)}};
    default:
      // Near the end of the script this yields fewer than 32 bytes, so short values are covered
      // too.
      return ControlMessage{Resume{in.ConsumeBytes<std::uint8_t>(32)}};
  }
}

}  // namespace fuzz
}  // namespace qx
