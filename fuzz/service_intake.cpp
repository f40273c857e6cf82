// Datagrams from two connections and one outside peer, with clock steps, into a service that
// knows one device. It must never crash or trip a sanitizer.
//
// Input: records of a selector byte and a one-byte length, then that many bytes. The selector
// picks connection A, connection B, the outside peer, or a 0.5 s step of the clock.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "kit/service/HostService.hpp"
#include "platform/dispatch/Clock.hpp"

namespace {

// Stands in for the device storage in memory: load hands back a copy of what save last wrote, and
// neither call reports an error. A new one is made for each input, so devices paired during one
// run do not reach the next.
class Store final : public qx::DeviceStore {
 public:
  std::expected<std::vector<qx::PairedDevice>, qx::DeviceStoreError> load() override { return devices; }
  std::expected<void, qx::DeviceStoreError> save(const std::vector<qx::PairedDevice>& list) override {
    devices = list;
    return {};
  }
  std::vector<qx::PairedDevice> devices;
};

// Takes the service's input events and drops them. The clipboard always holds "x", so a request
// for its text gets an answer and not nullopt.
class NullSink final : public qx::InputSink {
 public:
  void move(double, double) override {}
  void scroll(double, double, qx::ScrollPhase) override {}
  void apply(const qx::InputEvent&) override {}
  void releaseAll() override {}
  void setClipboard(const std::string&) override {}
  std::optional<std::string> clipboardText() override { return std::string("x"); }
  void setDisplay(std::uint32_t) override {}
};

// A connection the fuzzer feeds by hand.
class Connection final : public qx::ServiceConnection {
 public:
  Connection(std::uint64_t id, std::string remote) : id_(id), remote_(std::move(remote)) {}
  std::uint64_t id() const override { return id_; }
  std::string remoteText() const override { return remote_; }
  std::optional<std::string> interfaceName() const override { return std::nullopt; }
  // Keeps both handlers for later. Until this has run, deliver finds no handler and drops the
  // datagram without a sign.
  void start(std::function<void(qx::Bytes)> onDatagram, std::function<void()> onClosed) override {
    onDatagram_ = std::move(onDatagram);
    onClosed_ = std::move(onClosed);
  }
  void send(qx::ByteView) override {}
  void sendThenCancel(qx::ByteView) override { cancel(); }
  // The flag is set and the datagram handler dropped before the close handler runs, so code called
  // from there already sees a cancelled connection. The handler is moved to a local first, so the
  // call does not depend on the member.
  void cancel() override {
    cancelled = true;
    auto closed = std::move(onClosed_);
    onDatagram_ = nullptr;
    if (closed) closed();
  }
  void deliver(qx::Bytes bytes) {
    if (onDatagram_) onDatagram_(std::move(bytes));
  }
  // Read by the input loop, which puts a new connection in the slot once this is true.
  bool cancelled = false;

 private:
  std::uint64_t id_;
  std::string remote_;
  std::function<void(qx::Bytes)> onDatagram_;
  std::function<void()> onClosed_;
};

struct Listener final : qx::ServiceListener {
  void cancel() override {}
};

}  // namespace

// Builds a fresh service for each input, with stubs for its listener, advertiser and encoder, then
// plays the records into it through its own queue. The queued blocks capture locals by reference,
// so they must have run before those locals go out of scope.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Time on this clock moves only through advance, so one input gives the same clock steps however
  // fast the run is.
  auto clock = std::make_shared<qx::ManualClock>(100.0);
  auto store = std::make_shared<Store>();
  // The device of the seeds: id 00..0f, key 20..3f.
  qx::Bytes id(16), key(32);
  for (int i = 0; i < 16; ++i) id[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 32; ++i) key[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x20 + i);
  // The seeds are made for this ID and key; a change here has to be made in them too.
  store->devices.push_back(qx::PairedDevice("000102030405060708090a0b0c0d0e0f", "Phone", key, qx::Date{1}));

  // Filled by makeListener below and called by the queued blocks, so it has to outlive both.
  qx::ListenerHandlers handlers;
  qx::HostService::Config config;
  config.macID = "0011223344556677";
  config.name = "Fuzz";
  config.hostID = qx::Bytes(16, 0x42);
  config.store = store;
  config.sink = std::make_shared<NullSink>();
  config.advertise = false;
  config.loopbackOnly = true;
  config.clock = clock;
  config.writeLine = [](const std::string&) {};
  // Opens no socket. It keeps the handlers the service passes in, so the target can announce
  // readiness and connections itself. It must have run before handlers.ready is called, because
  // calling an empty std::function throws.
  config.makeListener = [&handlers](qx::Queue&, const qx::ListenerOptions&, qx::ListenerHandlers h)
      -> std::expected<std::unique_ptr<qx::ServiceListener>, std::string> {
    handlers = std::move(h);
    return std::unique_ptr<qx::ServiceListener>(new Listener);
  };
  config.makeAdvertiser = [](qx::Queue&, const qx::AdvertisementInfo&, std::function<void(std::string)>) {
    return std::unique_ptr<qx::ServiceAdvertisement>();
  };
  // Always fails, so a session that asks for video takes the error path and no real encoder is
  // made.
  config.makeEncoder = [](int, int, int, int, bool, bool) -> std::expected<std::unique_ptr<qx::VideoEncoder>, qx::VideoError> {
    return std::unexpected(qx::VideoError::encoder(-1));
  };
  auto service = qx::HostService::create(std::move(config));
  service->setAccess(qx::HostService::Access::outside);
  service->start();
  (void)service->port();
  service->queue().async([&] {
    handlers.ready(5000);
    qx::HostService::Outside outside;
    outside.candidates = [] { return std::vector<qx::Candidate>{}; };
    outside.ticket = [](std::uint32_t) { return std::optional<qx::Bytes>(); };
    outside.send = [](qx::ByteView, const qx::PeerAddress&) {};
    service->setOutsideOnQueue(outside);
  });
  (void)service->openPairing("127.0.0.1");

  std::shared_ptr<Connection> connections[2] = {std::make_shared<Connection>(1, "127.0.0.1"),
                                                std::make_shared<Connection>(2, "127.0.0.1")};
  bool announced[2] = {false, false};
  std::size_t at = 0;
  // A record needs its two header bytes; a single byte left at the end is ignored.
  while (at + 2 <= size) {
    const std::uint8_t selector = data[at] % 4;
    const std::size_t length = data[at + 1];
    at += 2;
    // A length past the end is cut to what is left: 200 with 50 bytes remaining gives a datagram
    // of 50. Length 0 gives an empty datagram, which is still delivered.
    const std::size_t n = std::min(length, size - at);
    qx::Bytes datagram(data + at, data + at + n);
    at += n;
    if (selector == 3) {
      clock->advance(0.5);
      continue;
    }
    if (selector == 2) {
      static const std::uint8_t away[4] = {203, 0, 113, 9};
      // The datagram is captured by copy because it belongs to this turn of the loop. The address
      // is static, so the view of it stays valid whenever the block runs.
      service->queue().async([&, datagram] { service->receiveAway(datagram, qx::ByteView(away, 4), 4000); });
      (void)service->port();
      continue;
    }
    // Only selectors 0 and 1 get this far, so the value can index both two-element arrays.
    service->queue().async([&, selector, datagram]() mutable {
      auto& c = connections[selector];
      if (!announced[selector] || c->cancelled) {
        // Adding 10 keeps the IDs of the two slots apart: the first goes 1, 11, 21 and the second
        // 2, 12, 22.
        if (c->cancelled) c = std::make_shared<Connection>(10 + c->id(), "127.0.0.1");
        announced[selector] = true;
        // The service must get the connection before deliver, since it is start that installs the
        // datagram handler.
        handlers.connection(c);
      }
      c->deliver(datagram);
    });
    (void)service->port();
  }
  (void)service->port();
  service->stop(qx::ByeReason::endedByHost);
  (void)service->port();
  return 0;
}
