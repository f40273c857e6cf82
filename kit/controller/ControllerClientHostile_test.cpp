// A hostile host: authenticated (FakeHost's keys behind a loopback socket), so everything it
// sends opens, against the real client, transport and decoder. Each attack must leave the
// client standing, its memory bounded, and input leaving while it lasts.
#include <gtest/gtest.h>

#include <unistd.h>
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#endif

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "kit/controller/ControllerClient.hpp"
#include "kit/protocol/Reassembler.hpp"
#include "kit/protocol/VideoFragment.hpp"
#include "kit/protocol/Wire.hpp"
#include "testing/UdpEndpoint.hpp"
#include "testing/Wait.hpp"
#include "testing/controller/FakeHost.hpp"
#include "testing/media/VideoStreams.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

// The heap in use: the sanitizer allocator's own count when there is one (resident memory
// would include its quarantine of freed blocks), else the resident set.
std::int64_t memoryInUse() {
#if __has_include(<sanitizer/allocator_interface.h>) && (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
  return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
#endif
}

// FakeHost's session behind a real socket on 127.0.0.1: answers the hello and pings, opens and
// keeps what the client seals, acknowledges its input unless told not to.
class LoopbackHost {
 public:
  FakeHost fake;
  UdpEndpoint socket{*PeerAddress::parse("127.0.0.1:0")};
  std::atomic<bool> acknowledge{true};

  LoopbackHost() {
    thread_ = std::thread([this] { loop(); });
  }
  ~LoopbackHost() {
    stop_ = true;
    thread_.join();
  }

  bool send(const Packet& packet) {
    auto sealed = fake.seal(packet);
    auto to = peer();
    if (!sealed || !to) return false;
    return socket.send(*sealed, *to);
  }
  std::optional<PeerAddress> peer() const {
    std::lock_guard lock(mutex_);
    return peer_;
  }
  // Whether a data packet carrying this text has arrived.
  bool heardText(const std::string& text) const {
    for (const auto& body : fake.packets<DataBody>()) {
      for (const auto& e : body.events) {
        if (const auto* t = std::get_if<TextEvent>(&e.event); t != nullptr && t->text == text) return true;
      }
    }
    return false;
  }

 private:
  void loop() {
    while (!stop_) {
      auto got = socket.receive(20ms);
      if (!got) continue;
      {
        std::lock_guard lock(mutex_);
        peer_ = got->second;
      }
      const Bytes& bytes = got->first;
      if (bytes.size() >= 2 && bytes[1] == 1) {
        if (auto reply = fake.answer(bytes)) socket.send(*reply, got->second);
        continue;
      }
      auto packet = fake.open(bytes);
      if (!packet) continue;
      if (const auto* ping = std::get_if<Ping>(&*packet)) send(Packet{Pong{ping->value}});
      if (const auto* data = std::get_if<DataBody>(&*packet); data && acknowledge && !data->events.empty()) {
        send(Packet{DataBody{data->events.back().seq, {}, {}}});
      }
    }
  }

  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::optional<PeerAddress> peer_;
  std::thread thread_;
};

// Sends fn(i) for i = 0, 1, ... for the given time, at most every `gap`.
void during(std::chrono::milliseconds length, std::chrono::microseconds gap, const std::function<void(int)>& fn) {
  const auto end = std::chrono::steady_clock::now() + length;
  for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
    fn(i);
    if (gap.count() > 0) std::this_thread::sleep_for(gap);
  }
}

struct Attack {
  const char* name;
  std::chrono::milliseconds length;
  std::function<void(LoopbackHost&, std::mt19937&, int)> step;
  std::chrono::microseconds gap{200};
  bool acknowledge = true;
};

Bytes randomBytes(std::mt19937& rng, std::size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

std::vector<DisplayInfo> displays(std::mt19937& rng, int n) {
  std::vector<DisplayInfo> all;
  for (int i = 0; i < n; ++i) {
    std::string name(64, 'a');
    for (auto& c : name) c = static_cast<char>('a' + rng() % 26);
    all.push_back({static_cast<std::uint32_t>(rng()), name, static_cast<std::uint16_t>(rng()),
                   static_cast<std::uint16_t>(rng())});
  }
  return all;
}

TEST(ControllerClientHostile, EveryAttackLeavesTheClientStandingBoundedAndSending) {
  // Two real streams of different sizes: alternating their key frames changes the parameter
  // sets with every frame.
  const auto small = encodeSynthetic(320, 192, 4, false);
  const auto other = encodeSynthetic(256, 144, 4, false);
  ASSERT_FALSE(small.frames.empty());
  ASSERT_FALSE(other.frames.empty());
  std::uint32_t frameID = 1000;
  auto sendFrame = [&frameID](LoopbackHost& h, const Bytes& data, bool keyframe) {
    for (const auto& f : Packetizer::split(++frameID, keyframe, 0, ByteView(data))) h.send(Packet{f});
  };

  const std::vector<Attack> attacks = {
      {"garbled frames", 1500ms,
       [&](LoopbackHost& h, std::mt19937& rng, int i) { sendFrame(h, randomBytes(rng, 200 + rng() % 3000), i % 3 == 0); }},
      {"sets changing every frame", 1500ms,
       [&](LoopbackHost& h, std::mt19937&, int i) {
         const auto& s = i % 2 == 0 ? small : other;
         sendFrame(h, s.frames[0].data, true);
       },
       std::chrono::microseconds(2000)},
      {"maximum-size frames, never complete", 1500ms,
       [&](LoopbackHost& h, std::mt19937& rng, int) {
         ++frameID;
         const auto payload = randomBytes(rng, Packetizer::maxPayload);
         for (std::size_t k = 0; k + 1 < Packetizer::maxFragments; k += 7) {
           VideoFragment f{frameID, static_cast<std::uint16_t>(k), static_cast<std::uint16_t>(Packetizer::maxFragments), true, 0,
                           SharedBytes(payload)};
           h.send(Packet{f});
         }
       },
       std::chrono::microseconds(5000)},
      {"a flood of sealed datagrams", 3000ms,
       [&](LoopbackHost& h, std::mt19937& rng, int i) {
         if (i % 2 == 0) h.send(Packet{MacState{}});
         else h.send(Packet{Ping{rng()}});
       },
       std::chrono::microseconds(0)},
      {"eight displays with long names changing every packet", 1500ms,
       [&](LoopbackHost& h, std::mt19937& rng, int) {
         h.send(Packet{ControlMessage{Displays{static_cast<std::uint32_t>(rng()), displays(rng, 8), Quality::fluid, true}}});
       }},
      {"a 300 KB clip", 1500ms,
       [&](LoopbackHost& h, std::mt19937& rng, int i) {
         const std::uint16_t count = 300;
         h.send(Packet{ControlMessage{ClipPiece{static_cast<std::uint32_t>(i / count + 1),
                                                static_cast<std::uint16_t>(i % count), count, randomBytes(rng, 1000)}}});
       }},
      {"clip pieces with wrong counts", 1500ms,
       [&](LoopbackHost& h, std::mt19937& rng, int) {
         h.send(Packet{ControlMessage{ClipPiece{static_cast<std::uint32_t>(rng() % 3), static_cast<std::uint16_t>(rng()),
                                                static_cast<std::uint16_t>(rng() % 5), randomBytes(rng, rng() % 1100)}}});
       }},
      {"pongs from the future", 1500ms,
       [&](LoopbackHost& h, std::mt19937& rng, int) { h.send(Packet{Pong{std::numeric_limits<std::uint64_t>::max() - rng() % 1000}}); }},
      {"no acknowledgements", 1500ms, [&](LoopbackHost&, std::mt19937&, int) {}, std::chrono::microseconds(1000), false},
  };

  LoopbackHost host;
  ControllerClient::Config config;
  config.loopbackOnly = true;
  auto client = ControllerClient::create(std::move(config));
  client->connect(host.fake.mac(host.socket.address().description()));
  ASSERT_TRUE(waitFor([&] { return host.fake.inSession() && host.peer(); }, 10s));
  std::mt19937 rng(7);
  const auto baseline = memoryInUse();
  // What a host may make the client hold by design: the reassembler's frames in hand at their
  // largest, each with its joined copy, and room for the decoders and queues.
  const std::int64_t bound = static_cast<std::int64_t>(2 * Reassembler::maxInHand * Packetizer::maxFragments *
                                                       Packetizer::maxPayload) + (std::int64_t{256} << 20);
  int n = 0;
  for (const auto& attack : attacks) {
    SCOPED_TRACE(attack.name);
    host.acknowledge = attack.acknowledge;
    const std::string marker = "during " + std::to_string(++n);
    std::atomic<bool> sent{false};
    std::thread input([&] {
      std::this_thread::sleep_for(attack.length / 3);
      if (!attack.acknowledge) {
        // More than the outbox holds, from an application thread that never waits.
        for (std::size_t k = 0; k < ControllerClient::maxPendingEvents + 500; ++k) client->sendInput(KeyEvent{});
      } else {
        client->sendInput(TextEvent{marker});
      }
      sent = true;
    });
    during(attack.length, attack.gap, [&](int i) { attack.step(host, rng, i); });
    input.join();
    ASSERT_TRUE(sent);
    if (attack.acknowledge) {
      EXPECT_TRUE(host.heardText(marker));
    } else {
      EXPECT_LE(client->pendingInput(), ControllerClient::maxPendingEvents);
      EXPECT_GT(client->stats().eventsDropped, 0);
    }
    // What the fake host recorded is the fixture's, not the client's; queued work settles.
    host.fake.clear();
    std::this_thread::sleep_for(500ms);
    const auto grown = memoryInUse() - baseline;
    std::printf("%s: %.1f MB more in use\n", attack.name, static_cast<double>(grown) / 1e6);
    EXPECT_LT(grown, bound);
  }
  // Still a session: acknowledged again, the outbox drains, and new input goes out.
  host.acknowledge = true;
  EXPECT_TRUE(waitFor([&] { return client->pendingInput() == 0; }, 30s)) << client->pendingInput();
  client->sendInput(TextEvent{"after"});
  EXPECT_TRUE(waitFor([&] { return host.heardText("after"); }, 30s));
  client.reset();
}

}  // namespace
}  // namespace qx::testing
