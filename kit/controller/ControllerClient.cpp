/*
 * Builds and tears down the client and turns calls from other threads into work on its serial
 * queue. Commands go through post, which keeps the client alive until they have run, while most
 * getters go through read, which waits and hands back a copy. The methods ending in OnQueue then
 * change one shared set of fields: target_ is the wanted host, link_ the present attempt or
 * session, and paused_ and resume_ shape how it may come back. Connecting and unpausing end in
 * startLink, disconnecting and pausing in closeLink, and a changed network path moves an open
 * session without a new handshake.
 */
#include "kit/controller/ControllerClient.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "kit/controller/Link.hpp"
#include "kit/controller/RealTransport.hpp"
#include "kit/outside/AwayLink.hpp"
#include "kit/protocol/Net.hpp"

namespace qx {

ControllerClient::Resume::~Resume() {
  // Volatile keeps these writes from being removed as dead stores just before the memory is freed.
  // Each copy of a Resume wipes its own bytes.
  volatile std::uint8_t* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
}

namespace {

Date systemDate() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return Date::fromUnix(std::chrono::duration<double>(since).count());
}

}  // namespace

// make_shared could not reach the private constructor. Shared ownership is required, because post
// calls shared_from_this and the callbacks hold weak references.
std::shared_ptr<ControllerClient> ControllerClient::create(Config config) {
  return std::shared_ptr<ControllerClient>(new ControllerClient(std::move(config)));
}

// Members are initialised in the order the class declares them, so clock_ already has its fallback
// when the two queues take it. Each factory left empty in the config is replaced by the real one.
ControllerClient::ControllerClient(Config config)
    : loopbackOnly_(config.loopbackOnly),
      clock_(config.clock ? std::move(config.clock) : std::shared_ptr<Clock>(SteadyClock::shared())),
      wallClock_(config.wallClock ? std::move(config.wallClock) : std::function<Date()>(systemDate)),
      makeConnection_(config.makeConnection ? std::move(config.makeConnection) : realConnectionFactory()),
      makeBrowser_(config.makeBrowser ? std::move(config.makeBrowser) : realBrowserFactory()),
      makePathMonitor_(config.makePathMonitor ? std::move(config.makePathMonitor) : realPathWatcherFactory()),
      makeDecoder_(config.makeDecoder ? std::move(config.makeDecoder) : realDecoderFactory()),
      makeAwayLink_(config.makeAwayLink ? std::move(config.makeAwayLink) : AwayLinkPort::Factory(&AwayLink::make)),
      onFramePayload_(std::move(config.onFramePayload)),
      status_(std::make_shared<EventStream<ConnectionStatus>>(StreamPolicy::keepAll)),
      macs_(std::make_shared<EventStream<std::vector<DiscoveredMac>>>(StreamPolicy::newestOnly)),
      macState_(std::make_shared<EventStream<MacState>>(StreamPolicy::newestOnly)),
      hostInfo_(std::make_shared<EventStream<HostInfo>>(StreamPolicy::newestOnly)),
      clipboard_(std::make_shared<EventStream<std::string>>(StreamPolicy::newestOnly)),
      queue_(std::make_shared<Queue>("qx.client", clock_)),
      decodeQueue_(std::make_shared<Queue>("qx.decode", clock_)),
      hop_(std::make_shared<Hop>()) {
  // A raw pointer, because the hop may outlive the client in callbacks that hold it. The
  // destructor must therefore empty it before the queue goes.
  hop_->queue = queue_.get();
}

ControllerClient::~ControllerClient() {
  {
    // A post already inside the hop finishes queuing before this lock is granted, and a later one
    // finds null and drops its work.
    std::lock_guard lock(hop_->mutex);
    hop_->queue = nullptr;
  }
  // Timers and connections are released on the queue they work with. The lambda captures this
  // because shared_from_this would throw in a destructor.
  queue_->sync([this] { teardown(); });
  {
    std::lock_guard lock(frameHandler_->mutex);
    frameHandler_->handler = nullptr;
  }
  status_->finish();
  macs_->finish();
  macState_->finish();
  hostInfo_->finish();
  clipboard_->finish();
  // The decode queue is never waited for here: its handler may be reading this client's
  // statistics. It and, when this runs on it, the client's queue are stopped elsewhere.
  std::shared_ptr<Queue> client = queue_->isCurrent() ? std::move(queue_) : nullptr;
  // If the last reference was dropped by a closure on the client's queue, that queue is handed to
  // this thread too, so it is not destroyed from inside its own work. Otherwise client is null and
  // queue_ goes with the other members.
  std::thread([decode = std::move(decodeQueue_), client = std::move(client)]() mutable {
    decode.reset();
    client.reset();
  }).detach();
}

void ControllerClient::teardown() {
  // Comes first so that a caller still holding a pairing future gets cancelled as its result
  // instead of waiting on.
  finishPairing(std::unexpected(PairingError::cancelled));
  retry_.reset();
  heartbeat_.reset();
  videoTimer_.reset();
  if (link_) {
    if (link_->connection) link_->connection->cancel();
    link_.reset();
  }
  if (browser_) browser_->cancel();
  browser_.reset();
  if (pathMonitor_) pathMonitor_->cancel();
  pathMonitor_.reset();
}

void ControllerClient::post(std::function<void(ControllerClient&)> fn) {
  // The strong reference means the last owner may be this closure, in which case the destructor
  // runs on the queue.
  queue_->async([self = shared_from_this(), fn = std::move(fn)] { fn(*self); });
}

bool ControllerClient::resumeHeldFor(const PairedMac& mac) const { return resume_ && resume_->macID == mac.id; }

std::unique_ptr<DatagramConnection> ControllerClient::makeConnection(const Endpoint& to) {
  return makeConnection_(*queue_, to, ConnectionOptions{loopbackOnly_});
}

// Reads.

ControllerClient::FrameHandler ControllerClient::frameHandler() const {
  // The handler is copied out under the lock, so the caller can run it without holding the mutex.
  std::lock_guard lock(frameHandler_->mutex);
  return frameHandler_->handler;
}

void ControllerClient::setFrameHandler(FrameHandler handler) {
  std::lock_guard lock(frameHandler_->mutex);
  frameHandler_->handler = std::move(handler);
}

ControllerClient::Stats ControllerClient::stats() {
  return read([this] {
    // The decode count lives in an atomic and the decode times on the link, so both are merged
    // into the copy and stats_ itself stays unchanged.
    Stats copy = stats_;
    copy.framesDecoded = framesDecoded_->load();
    if (link_) copy.decodeMs = link_->decodeMs;
    return copy;
  });
}

std::optional<AwayConfig> ControllerClient::away() {
  return read([this] { return away_; });
}

void ControllerClient::setAway(std::optional<AwayConfig> config) {
  // The reference to config stays valid because read returns only after the lambda has run.
  read([this, &config] { away_ = std::move(config); });
}

std::optional<Route> ControllerClient::route() {
  return read([this] { return routeOnQueue(); });
}

int ControllerClient::migrations() {
  return read([this] { return migrations_; });
}

std::size_t ControllerClient::pendingInput() {
  return read([this] { return link_ ? link_->outbox.pendingCount() : std::size_t{0}; });
}

ControllerClient::Settings ControllerClient::settings() {
  return read([this] { return settings_; });
}

void ControllerClient::setSettings(Settings settings) {
  post([settings](ControllerClient& c) { c.settings_ = settings; });
}

// Commands.

void ControllerClient::startBrowsing() {
  post([](ControllerClient& c) { c.startBrowsingOnQueue(); });
}
void ControllerClient::stopBrowsing() {
  post([](ControllerClient& c) { c.stopBrowsingOnQueue(); });
}
void ControllerClient::connect(PairedMac mac) {
  post([mac = std::move(mac)](ControllerClient& c) { c.connectOnQueue(mac); });
}
void ControllerClient::disconnect() {
  post([](ControllerClient& c) { c.disconnectOnQueue(); });
}
void ControllerClient::pause() {
  post([](ControllerClient& c) { c.pauseOnQueue(); });
}
void ControllerClient::unpause() {
  post([](ControllerClient& c) { c.unpauseOnQueue(); });
}
void ControllerClient::migrate() {
  post([](ControllerClient& c) { c.migrateOnQueue(); });
}

void ControllerClient::connectOnQueue(PairedMac mac) {
  // Compared before target_ is replaced. Reconnecting to the same host closes the old link as
  // goingAway; switching to another closes it as ended.
  const bool same = target_ && target_->id == mac.id;
  closeLink(same ? ByeReason::goingAway : ByeReason::ended);
  // A secret held for this same host survives, so the new link can still resume with it.
  if (resume_ && resume_->macID != mac.id) resume_.reset();
  target_ = std::move(mac);
  paused_ = false;
  failures_ = 0;
  offlineVisits_ = 0;
  // A new connect asks for the unlock again, unlike unpauseOnQueue, which leaves this flag as it
  // was.
  awayUnlocked_ = false;
  versionBlocked_ = false;
  versionHints_ = 0;
  startPathMonitor();
  searchStarted_ = now();
  // A loopback host already has its address, so there is nothing to search for. A target with no
  // host, or any other address, starts browsing.
  if (!(target_->host && Net::isLoopback(*target_->host))) startBrowsingOnQueue();
  startLink();
}

void ControllerClient::disconnectOnQueue() {
  target_.reset();
  paused_ = false;
  // Unlike a pause, a disconnect forgets both target and secret, so the next connect cannot resume
  // this session. Browsing and the path monitor are left running.
  resume_.reset();
  retry_.reset();
  closeLink(ByeReason::ended);
}

void ControllerClient::pauseOnQueue() {
  if (!target_) return;
  // target_ and resume_ are kept, which is what lets unpauseOnQueue reconnect to the same host.
  paused_ = true;
  retry_.reset();
  closeLink(ByeReason::goingAway);
}

void ControllerClient::unpauseOnQueue() {
  // Without this check, an unpause with no pause before it would start a second link over a live
  // one.
  if (!paused_) return;
  paused_ = false;
  failures_ = 0;
  offlineVisits_ = 0;
  searchStarted_ = now();
  startLink();
}

void ControllerClient::startPathMonitor() {
  // One monitor serves every later connect. Its callback holds the client weakly, since the client
  // owns the monitor.
  if (pathMonitor_) return;
  auto weakSelf = weak();
  pathMonitor_ = makePathMonitor_(*queue_, [weakSelf](std::string summary) {
    if (auto self = weakSelf.lock()) self->pathChanged(summary);
  });
}

void ControllerClient::pathChanged(const std::string& summary) {
  // The first summary is only recorded. For the reports A, A, B, just the last one migrates.
  if (lastPath_ && *lastPath_ != summary) migrateOnQueue();
  lastPath_ = summary;
}

std::optional<Route> ControllerClient::routeOnQueue() const {
  // No route is reported before the handshake has produced a channel. An away link can also have
  // none while no path is chosen.
  if (!link_ || !link_->channel) return std::nullopt;
  if (!link_->away) return Route::home;
  return awayRoute(*link_);
}

void ControllerClient::migrateOnQueue() {
  if (!link_ || !link_->channel) return;
  migrations_ += 1;
  if (link_->away) {
    awayMigrate(*link_);
    return;
  }
  if (!link_->endpoint) return;
  // The old connection is cancelled only after its successor is in place and receiving. The fresh
  // ID lets events of the two be told apart, and the channel is untouched, so the session goes on.
  auto previous = std::move(link_->connection);
  link_->connection = makeConnection(*link_->endpoint);
  link_->connectionID = nextConnection_++;
  armReceive(*link_->connection, link_->connectionID);
  if (previous) previous->cancel();
  sendData(*link_);
}

}  // namespace qx
