// Construction, the app's operations, start, listener, stop, access, pause and the video need.
#include "kit/service/HostService.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>
#include <type_traits>
#include <utility>

#include "kit/protocol/JsonLine.hpp"
#include "kit/service/MdnsAdvertiser.hpp"
#include "kit/service/NetListener.hpp"

namespace qx {
namespace {

// The error's description only: never document text.
std::string describe(const DeviceStoreError& error) {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, DeviceStoreUnreadable>) {
          return "The allowed devices could not be read";
        } else if constexpr (std::is_same_v<T, DeviceStoreUnencodable>) {
          return "A device's date is not a number that can be stored";
        } else if constexpr (std::is_same_v<T, FileError>) {
          std::string text = e.kind == FileError::Kind::readFailed ? "Cannot read " : "Cannot write ";
          text += e.path;
          if (e.error != 0) text += ": " + std::string(std::strerror(e.error));
          return text;
        } else {
          return "Keyring error " + std::to_string(e.status);
        }
      },
      error);
}

constexpr int kClosingByeCopies = 3;

// The machine's interface list for the home tests, read again once it is a second old: every
// datagram from an unknown endpoint runs those tests, and a flood of them must not dump the
// kernel's address table once each. Used on the service queue only.
class InterfaceList {
 public:
  explicit InterfaceList(std::function<std::vector<Net::Interface>()> read) : read_(std::move(read)) {}

  const std::vector<Net::Interface>& current() {
    const auto t = std::chrono::steady_clock::now();
    if (!readAt_ || t - *readAt_ >= std::chrono::seconds(1)) {
      list_ = read_();
      readAt_ = t;
    }
    return list_;
  }

 private:
  std::function<std::vector<Net::Interface>()> read_;
  std::vector<Net::Interface> list_;
  std::optional<std::chrono::steady_clock::time_point> readAt_;
};

}  // namespace

std::optional<HostService::Access> HostService::accessFromRaw(std::string_view raw) {
  if (raw == "off") return Access::off;
  if (raw == "home") return Access::home;
  if (raw == "outside") return Access::outside;
  return std::nullopt;
}

std::string_view HostService::rawValue(Access access) {
  switch (access) {
    case Access::off:
      return "off";
    case Access::home:
      return "home";
    case Access::outside:
      return "outside";
  }
  return "home";
}

std::string_view HostService::rawValue(Failure failure) {
  switch (failure) {
    case Failure::listen:
      return "listen";
    case Failure::loadDevices:
      return "loadDevices";
    case Failure::saveDevices:
      return "saveDevices";
    case Failure::identity:
      return "identity";
  }
  return "listen";
}

// What the app holds. Handlers on the queue may hold the service for a moment, so the app's
// last reference need not be the service's last; the owner's end therefore waits until the
// service has gone (on whichever thread) and then drops the queue here, which joins its thread.
struct HostService::Owner {
  std::shared_ptr<HostService> service;

  explicit Owner(std::shared_ptr<HostService> s) : service(std::move(s)) {}
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  ~Owner() {
    std::shared_ptr<Queue> queue = service->queue_;
    std::weak_ptr<HostService> weak = service;
    service.reset();
    // Dropped by a handler of its own queue: the queue cannot wait for itself and detaches.
    if (queue->isCurrent()) return;
    // Every round lets the queue run what is waiting, and the handler holding the service ends.
    while (!weak.expired()) queue->sync([] {});
  }
};

std::shared_ptr<HostService> HostService::create(Config config) {
  auto owner = std::make_shared<Owner>(std::shared_ptr<HostService>(new HostService(std::move(config))));
  HostService* service = owner->service.get();
  return std::shared_ptr<HostService>(std::move(owner), service);
}

HostService::HostService(Config config)
    : bitrate(config.bitrate),
      fps(config.fps),
      macID_(std::move(config.macID)),
      name_(std::move(config.name)),
      clock_(config.clock ? std::move(config.clock) : std::shared_ptr<Clock>(SteadyClock::shared())),
      store_(std::move(config.store)),
      sink_(std::move(config.sink)),
      gate_(std::make_shared<ControlSink>(sink_)),
      requestedPort_(config.port),
      advertise_(config.advertise),
      loopbackOnly_(config.loopbackOnly),
      pairingLifetime_(config.pairingLifetime),
      pairingAttemptMemory_(config.pairingAttemptMemory),
      releaseAfter_(config.releaseAfter),
      dropAfter_(config.dropAfter),
      helloMemory_(config.helloMemory),
      maxPeersPerSource_(config.maxPeersPerSource),
      maxPendingPerSource_(config.maxPendingPerSource),
      helloBurst_(config.helloBurst),
      hellosPerSecond_(config.hellosPerSecond),
      writeLine_(config.writeLine ? std::move(config.writeLine) : LineWriter(writeStdoutLine)),
      makeEncoder_(config.makeEncoder ? std::move(config.makeEncoder) : EncoderFactory(VideoEncoder::make)),
      makeListener_(config.makeListener ? std::move(config.makeListener) : ListenerFactory(makeNetListener)),
      makeAdvertiser_(config.makeAdvertiser ? std::move(config.makeAdvertiser)
                                            : AdvertiserFactory(makeMdnsAdvertisement)),
      interfaces_(config.interfaces ? std::move(config.interfaces)
                                    : std::function<std::vector<Net::Interface>()>(Net::interfaces)),
      queue_(std::make_shared<Queue>("qx.host", clock_)),
      autoApprove_(config.autoApprove) {
  const bool loopback = loopbackOnly_;
  auto interfaces = std::make_shared<InterfaceList>(interfaces_);
  sourceAllowed_ = [loopback, interfaces](const std::string& source) {
    return Net::isHomeAddress(source, interfaces->current(), loopback);
  };
  interfaceAllowed_ = [loopback, interfaces](const std::optional<std::string>& name) {
    return Net::isHomeInterface(name ? std::optional<std::string_view>(*name) : std::nullopt, interfaces->current(),
                                loopback);
  };
  targetBitrate_ = 0;
  if (config.hostID && config.hostID->size() == 16) hostID_ = std::move(config.hostID);
  hop_->queue = queue_.get();
}

HostService::~HostService() {
  events_->finish();
  queue_->sync([this] { teardown(); });
  std::lock_guard lock(hop_->mutex);
  hop_->queue = nullptr;
}

void HostService::teardown() {
  timer_.reset();
  paceTimer_.reset();
  pacing_ = false;
  advertisement_.reset();
  if (listener_) listener_->cancel();
  listener_.reset();
  if (source_ && sourceRunning_) {
    source_->stop();
    source_->setOnFrame({});
  }
  sourceRunning_ = false;
  paceQueue_.clear();
  sessions_.clear();
  peers_.clear();
  waiting_.clear();
  encoder_.reset();
  stillEncoder_.reset();
}

void HostService::post(std::function<void(HostService&)> fn) {
  queue_->async([self = shared_from_this(), fn = std::move(fn)] { fn(*self); });
}

void HostService::yield(Event event) { events_->push(std::move(event)); }

void HostService::writeLine(const std::string& line) const { writeLine_(line); }

// The app's members.

void HostService::start() {
  post([](HostService& s) { s.startOnQueue(); });
}

void HostService::stop(ByeReason reason) {
  post([reason](HostService& s) {
    s.started_ = false;
    s.stopAll(reason);
  });
}

HostService::Access HostService::access() {
  return read([this] { return access_; });
}
void HostService::setAccess(Access access) {
  post([access](HostService& s) { s.applyAccess(access); });
}
bool HostService::askFirst() {
  return read([this] { return askFirst_; });
}
void HostService::setAskFirst(bool value) {
  post([value](HostService& s) { s.askFirst_ = value; });
}
bool HostService::autoApprove() {
  return read([this] { return autoApprove_; });
}
void HostService::setAutoApprove(bool value) {
  post([value](HostService& s) { s.autoApprove_ = value; });
}
void HostService::setSourceAllowed(std::function<bool(const std::string&)> allowed) {
  post([allowed = std::move(allowed)](HostService& s) mutable { s.sourceAllowed_ = std::move(allowed); });
}
std::shared_ptr<ScreenSource> HostService::source() {
  return read([this] { return source_; });
}
void HostService::setSource(std::shared_ptr<ScreenSource> source) {
  post([source = std::move(source)](HostService& s) mutable {
    if (s.source_ == source) return;
    if (s.source_ && s.sourceRunning_) s.stopSource();
    s.source_ = std::move(source);
    s.updateVideo();
  });
}
std::optional<Bytes> HostService::hostID() {
  return read([this] { return hostID_; });
}
void HostService::setHostID(std::optional<Bytes> hostID) {
  if (hostID && hostID->size() != 16) hostID.reset();
  post([hostID = std::move(hostID)](HostService& s) mutable { s.hostID_ = std::move(hostID); });
}
bool HostService::paused() {
  return read([this] { return paused_; });
}
void HostService::setPaused(bool paused) {
  post([paused](HostService& s) { s.setPausedOnQueue(paused); });
}
Quality HostService::quality() {
  return read([this] { return quality_; });
}
HostService::Stats HostService::stats() {
  return read([this] {
    Stats out = stats_;
    const auto snapshot = visitorSnapshot();
    out.sessions = static_cast<int>(std::count_if(snapshot.begin(), snapshot.end(),
                                                  [](const auto& entry) { return entry.second.live; }));
    out.targetBitrate = targetBitrate_;
    return out;
  });
}
bool HostService::isAtHome(const std::string& deviceID) {
  return read([&] { return isAtHomeOnQueue(deviceID); });
}
std::optional<std::uint16_t> HostService::port() {
  return read([this] { return boundPort_; });
}
std::vector<PairedDevice> HostService::devices() {
  return read([this] {
    std::vector<PairedDevice> list;
    for (const auto& [id, device] : known_) list.push_back(device);
    std::stable_sort(list.begin(), list.end(), [](const PairedDevice& a, const PairedDevice& b) {
      return a.pairedAt.sinceReferenceDate < b.pairedAt.sinceReferenceDate;
    });
    return list;
  });
}
PairingCode HostService::openPairing(std::optional<std::string> address) {
  return read([&] { return openPairingOnQueue(address); });
}
void HostService::closePairing() {
  post([](HostService& s) { s.closePairingOnQueue(); });
}
void HostService::answerPairing(std::uint32_t sessionID, bool allow) {
  post([sessionID, allow](HostService& s) { s.answerPairingOnQueue(sessionID, allow); });
}
void HostService::approve(const std::string& deviceID, bool allow) {
  post([deviceID, allow](HostService& s) { s.approveOnQueue(deviceID, allow); });
}
void HostService::disconnect(const std::string& deviceID) {
  post([deviceID](HostService& s) { s.disconnectOnQueue(deviceID); });
}
void HostService::forget(const std::string& deviceID) {
  post([deviceID](HostService& s) { s.forgetOnQueue(deviceID); });
}
void HostService::setState(MacState state) {
  post([state](HostService& s) { s.setStateOnQueue(state); });
}

std::optional<std::uint16_t> HostService::boundPortOnQueue() const {
  assert(queue_->isCurrent() && "outside reach reads the port on the service queue");
  return boundPort_;
}

void HostService::setOutsideOnQueue(std::optional<Outside> outside) {
  assert(queue_->isCurrent() && "outside reach sets its hooks on the service queue");
  outside_ = std::move(outside);
}

// Start and stop.

void HostService::startOnQueue() {
  if (listener_) return;
  // Grants carry the host id: a made-up one would name another host.
  if (!hostID_) {
    reportFailure(Failure::identity, "The host has no identity");
    return;
  }
  started_ = true;
  auto loaded = store_->load();
  if (!loaded) {
    // A failed load refuses saving until a load succeeds; `known` stays for admission.
    storeLoaded_ = false;
    reportFailure(Failure::loadDevices, describe(loaded.error()));
  } else {
    known_.clear();
    for (auto& device : *loaded) known_[device.id] = std::move(device);
    storeLoaded_ = true;
  }
  startListener();
}

void HostService::startListener() {
  if (listener_ || access_ == Access::off) return;
  const std::uint64_t generation = ++listenerGeneration_;
  std::weak_ptr<HostService> weak = weak_from_this();
  ListenerHandlers handlers;
  handlers.ready = [weak, generation](std::uint16_t port) {
    if (auto s = weak.lock(); s && s->listenerGeneration_ == generation) s->listenerReady(port);
  };
  handlers.failed = [weak, generation](std::string error) {
    if (auto s = weak.lock(); s && s->listenerGeneration_ == generation) s->listenerFailed(error);
  };
  handlers.connection = [weak, generation](std::shared_ptr<ServiceConnection> connection) {
    auto s = weak.lock();
    if (!s || s->listenerGeneration_ != generation) {
      connection->cancel();
      return;
    }
    s->acceptConnection(std::move(connection));
  };
  auto made = makeListener_(*queue_, ListenerOptions{requestedPort_, loopbackOnly_}, std::move(handlers));
  if (!made) {
    reportFailure(Failure::listen, made.error());
    return;
  }
  listener_ = std::move(*made);
}

void HostService::listenerReady(std::uint16_t port) {
  if (!listener_) return;
  boundPort_ = port;
  if (advertise_ && !loopbackOnly_) {
    std::weak_ptr<HostService> weak = weak_from_this();
    advertisement_ = makeAdvertiser_(*queue_, AdvertisementInfo{name_, macID_, port}, [weak](std::string error) {
      if (auto s = weak.lock()) s->writeLine(jsonLine({{"t", "advertise"}, {"error", error}}));
    });
  }
  yield(Ready{port});
}

void HostService::listenerFailed(const std::string& error) {
  reportFailure(Failure::listen, error);
  advertisement_.reset();
  if (listener_) listener_->cancel();
  listener_.reset();
  ++listenerGeneration_;
  // A dead port must not go into a pairing code.
  boundPort_.reset();
}

void HostService::reportFailure(Failure failure, const std::string& error) {
  writeLine(jsonLine({{"t", "error"}, {"failure", std::string(rawValue(failure))}, {"error", error}}));
  yield(Failed{failure});
}

void HostService::stopAll(ByeReason reason) {
  const auto before = visitorSnapshot();
  for (auto& [device, secret] : resumable_) ended_[device] = secret;
  resumable_.clear();
  std::vector<PeerKey> used;
  for (const auto& [id, session] : sessions_) used.push_back(session->peer->key);
  std::vector<std::uint32_t> ids;
  for (const auto& [id, session] : sessions_) ids.push_back(id);
  for (std::uint32_t id : ids) endSession(id, reason, true);
  reportVisitors(before);
  // Cancelling may call back into the peer table (a connection's close handler), so work on a
  // copy taken out of it first.
  auto all = std::move(peers_);
  peers_.clear();
  for (auto& [key, peer] : std::exchange(waiting_, {})) all.emplace(key, peer);
  for (auto& [key, peer] : all) {
    if (std::find(used.begin(), used.end(), key) == used.end()) peer->cancel();
  }
  advertisement_.reset();
  if (listener_) listener_->cancel();
  listener_.reset();
  ++listenerGeneration_;
  boundPort_.reset();
  timer_.reset();
  if (pairing_) {
    pairing_.reset();
    yield(PairingClosed{});
  }
  updateVideo();
}

void HostService::endSession(std::uint32_t id, std::optional<ByeReason> reason, bool close) {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  SessionPtr session = it->second;
  sessions_.erase(it);
  if (reason && *reason != ByeReason::goingAway && !session->pairing) resumable_.erase(session->deviceID);
  if (session->authenticated) session->inbox->reset();
  if (reason) {
    // Closing the road leaves nothing to answer a lost bye, so it goes three times, each copy
    // sealed on its own, as the controller sends its own.
    std::vector<Bytes> copies;
    for (int i = 0; i < (close ? kClosingByeCopies : 1); ++i) {
      if (auto sealed = session->channel.seal(Packet{*reason})) copies.push_back(std::move(*sealed));
    }
    if (!copies.empty()) {
      for (std::size_t i = 0; i + 1 < copies.size(); ++i) session->peer->send(copies[i]);
      if (close) {
        sendClosing(copies.back(), *session->peer);
      } else {
        session->peer->send(copies.back());
      }
      return;
    }
  }
  if (close) session->peer->cancel();
}

void HostService::ensureTimer() {
  if (timer_) return;
  std::weak_ptr<HostService> weak = weak_from_this();
  timer_ = std::make_unique<Timer>(*queue_, 0.5, 0.5, 0.1, [weak] {
    if (auto s = weak.lock()) s->tick();
  });
  timer_->start();
}

// Settings.

bool HostService::homePeer(const Peer& peer) const {
  if (peer.outside) return false;
  if (!sourceAllowed_(peer.source)) return false;
  return interfaceAllowed_(interfaceName(peer));
}

std::optional<std::string> HostService::interfaceName(const Peer& peer) const {
  if (!peer.connection) return std::nullopt;
  return peer.connection->interfaceName();
}

void HostService::applyAccess(Access access) {
  if (access == access_) return;
  const Access old = access_;
  access_ = access;
  if (access == Access::off) {
    stopAll(ByeReason::endedByHost);
    return;
  }
  if (old == Access::off) {
    if (started_) startListener();
    return;
  }
  const auto before = visitorSnapshot();
  if (access == Access::home) {
    std::vector<std::uint32_t> leaving;
    for (const auto& [id, session] : sessions_) {
      if (!homePeer(*session->peer)) leaving.push_back(id);
    }
    for (std::uint32_t id : leaving) endSession(id, ByeReason::endedByHost, false);
  }
  reportVisitors(before);
  updateVideo();
}

void HostService::setPausedOnQueue(bool paused) {
  if (paused == paused_) return;
  const auto before = visitorSnapshot();
  paused_ = paused;
  gate_->setPaused(paused);  // pausing releases everything held, under the gate's lock
  if (paused) resumable_.clear();
  reportVisitors(before);
  broadcastState();
  updateVideo();
}

void HostService::updateVideo() {
  bool wanted = false;
  if (!paused_) {
    for (const auto& [id, session] : sessions_) {
      if (receiving(*session)) {
        wanted = true;
        break;
      }
    }
  }
  retarget();
  if (!source_) return;
  if (wanted && !sourceRunning_) {
    sourceRunning_ = true;
    std::weak_ptr<HostService> weak = weak_from_this();
    std::shared_ptr<Hop> hop = hop_;
    source_->setOnFrame([weak, hop](PixelBuffer buffer, std::uint64_t ns) {
      hop->post([weak, buffer = std::move(buffer), ns]() mutable {
        if (auto s = weak.lock()) s->frameArrived(std::move(buffer), ns);
      });
    });
    source_->start();
  } else if (!wanted && sourceRunning_) {
    stopSource();
  }
}

void HostService::stopSource() {
  sourceRunning_ = false;
  source_->stop();
  source_->setOnFrame({});
  lastFrame_.reset();
}

bool HostService::isAtHomeOnQueue(const std::string& deviceID) const {
  for (const auto& [id, session] : sessions_) {
    if (session->isDevice(deviceID) && session->authenticated && session->approved) {
      return homePeer(*session->peer);
    }
  }
  return true;
}

}  // namespace qx
