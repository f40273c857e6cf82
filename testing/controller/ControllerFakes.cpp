/*
 * Provides the scripted transports, browser, path watcher and decoder that a client under test
 * receives through factories. Each factory records what was made under its fake's mutex and
 * returns a handle for the client to own, while the state stays with the fake for the test to
 * inspect. Test-side calls copy what they need under the lock, release it and post to the client's
 * queue, where a shared cancelled flag is checked again just before the handler runs. The decoder
 * differs: it calls its picture handler directly on the thread that decodes. The factories keep a
 * plain pointer to their fake, so the fakes must outlive the client's use of them.
 */
#include "testing/controller/ControllerFakes.hpp"

#include <chrono>
#include <utility>

#include "platform/dispatch/Queue.hpp"

namespace qx::testing {

// Connections.

FakeDatagramConnection::FakeDatagramConnection(Queue& queue, Endpoint endpoint, ConnectionOptions options,
                                               double madeAt, std::size_t index)
    : queue_(queue), endpoint_(std::move(endpoint)), options_(options), madeAt_(madeAt), index_(index) {}

std::vector<FakeDatagramConnection::Sent> FakeDatagramConnection::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}
std::size_t FakeDatagramConnection::sentCount() const {
  std::lock_guard lock(mutex_);
  return sent_.size();
}
bool FakeDatagramConnection::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}
bool FakeDatagramConnection::cancelled() const { return cancelled_->load(); }

// Dropped at once if start() has not yet set a handler; it is not kept for later.
void FakeDatagramConnection::deliver(Bytes datagram) {
  std::function<void(Bytes)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = handlers_.datagram;
  }
  if (!handler) return;
  // The task holds the flag and a copy of the handler instead of this, so it stays valid if the
  // connection is destroyed first. Checking the flag inside the task also drops datagrams that
  // were posted before a cancel.
  queue_.async([cancelled = cancelled_, handler, datagram = std::move(datagram)]() mutable {
    if (!cancelled->load()) handler(std::move(datagram));
  });
}

void FakeDatagramConnection::report(DatagramConnection::StateChange change) {
  std::function<void(DatagramConnection::StateChange)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = handlers_.state;
  }
  if (!handler) return;
  queue_.async([cancelled = cancelled_, handler, change] {
    if (!cancelled->load()) handler(change);
  });
}

void FakeDatagramConnection::setPeer(std::function<void(FakeDatagramConnection&, const Bytes&, double)> peer) {
  std::lock_guard lock(mutex_);
  peer_ = std::move(peer);
}

void FakeDatagramConnection::start(DatagramConnection::Handlers handlers) {
  std::lock_guard lock(mutex_);
  started_ = true;
  handlers_ = std::move(handlers);
}

void FakeDatagramConnection::send(ByteView datagram, bool last) {
  // A datagram sent after the cancel is neither recorded nor shown to the peer.
  if (cancelled_->load()) return;
  // The view does not own its bytes, so they are copied for the record.
  Bytes bytes(datagram.begin(), datagram.end());
  std::function<void(FakeDatagramConnection&, const Bytes&, double)> peer;
  const double at = queue_.now();
  {
    std::lock_guard lock(mutex_);
    sent_.push_back(Sent{bytes, at, last});
    peer = peer_;
  }
  // Called without the mutex because a peer usually answers through deliver(), which locks it
  // again, and std::mutex is not recursive.
  if (peer) peer(*this, bytes, at);
}

// Only the flag changes. The handlers and the sent record stay, so a test can still read them.
void FakeDatagramConnection::cancel() { cancelled_->store(true); }

namespace {

// The client's end of a connection. It shares the fake with the test, so destroying the handle
// cancels the connection but leaves its record readable.
class ConnectionHandle final : public DatagramConnection {
 public:
  ConnectionHandle(std::shared_ptr<FakeDatagramConnection> fake, std::optional<StateChange> onStart, Queue& queue)
      : fake_(std::move(fake)), onStart_(onStart), queue_(queue) {}
  ~ConnectionHandle() override { fake_->cancel(); }
  void start(Handlers handlers) override {
    // The handlers must be in place before the report, which does nothing without a state handler.
    fake_->start(std::move(handlers));
    if (onStart_) fake_->report(*onStart_);
  }
  void send(ByteView datagram) override { fake_->send(datagram, false); }
  void sendThenCancel(ByteView datagram) override {
    // The order matters, since send() ignores a cancelled connection. The peer still sees this
    // datagram, but a reply it posts is dropped if its task runs after the cancel.
    fake_->send(datagram, true);
    fake_->cancel();
  }
  void cancel() override { fake_->cancel(); }

 private:
  std::shared_ptr<FakeDatagramConnection> fake_;
  std::optional<StateChange> onStart_;
  [[maybe_unused]] Queue& queue_;
};

}  // namespace

ConnectionFactory FakeConnections::factory() {
  return [this](Queue& queue, const Endpoint& to, const ConnectionOptions& options) -> std::unique_ptr<DatagramConnection> {
    std::shared_ptr<FakeDatagramConnection> fake;
    std::function<void(const std::shared_ptr<FakeDatagramConnection>&)> onMade;
    {
      std::lock_guard lock(mutex_);
      // The index is the size before the push, so the first connection gets 0, the second 1.
      fake = std::make_shared<FakeDatagramConnection>(queue, to, options, queue.now(), made_.size());
      made_.push_back(fake);
      onMade = onMade_;
    }
    // Called after the lock is released, so the callback may use count(), last() or made(). A
    // callback set later does not see this connection.
    if (onMade) onMade(fake);
    return std::make_unique<ConnectionHandle>(fake, stateOnStart, queue);
  };
}

std::vector<std::shared_ptr<FakeDatagramConnection>> FakeConnections::made() const {
  std::lock_guard lock(mutex_);
  return made_;
}
std::size_t FakeConnections::count() const {
  std::lock_guard lock(mutex_);
  return made_.size();
}
std::shared_ptr<FakeDatagramConnection> FakeConnections::last() const {
  std::lock_guard lock(mutex_);
  return made_.empty() ? nullptr : made_.back();
}
void FakeConnections::setOnMade(std::function<void(const std::shared_ptr<FakeDatagramConnection>&)> onMade) {
  std::lock_guard lock(mutex_);
  onMade_ = std::move(onMade);
}

// Browser.

struct FakeBrowser::Running {
  // Not owned: the queue must still exist whenever emit() or emitState() finds this browser
  // current.
  Queue* queue = nullptr;
  BrowserHandlers handlers;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

namespace {
class BrowserHandle final : public HostBrowser {
 public:
  BrowserHandle(std::function<void()> onCancel) : onCancel_(std::move(onCancel)) {}
  ~BrowserHandle() override { cancel(); }
  void cancel() override {
    // The callback is emptied before it is called, so an explicit cancel() followed by the
    // destructor counts as one cancellation.
    if (onCancel_) std::exchange(onCancel_, nullptr)();
  }

 private:
  std::function<void()> onCancel_;
};

class WatcherHandle final : public PathWatcher {
 public:
  explicit WatcherHandle(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
  ~WatcherHandle() override { cancel(); }
  // Sets the flag only. The monitor still holds this watcher as its current one, and a later
  // emit() posts a task that does nothing.
  void cancel() override { cancelled_->store(true); }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};
}  // namespace

BrowserFactory FakeBrowser::factory() {
  return [this](Queue& queue, bool loopbackOnly, BrowserHandlers handlers) -> std::unique_ptr<HostBrowser> {
    auto running = std::make_shared<Running>();
    running->queue = &queue;
    running->handlers = std::move(handlers);
    {
      std::lock_guard lock(mutex_);
      // A newer browser takes the place of the older one, which gets no further results but is not
      // counted as cancelled until its handle is.
      current_ = running;
      made_ += 1;
      loopbackOnly_ = loopbackOnly;
    }
    return std::make_unique<BrowserHandle>([this, running] {
      running->cancelled->store(true);
      std::lock_guard lock(mutex_);
      cancelled_ += 1;
      // Only the current browser is cleared. If A is made, then B, cancelling A raises the count
      // but leaves B running.
      if (current_ == running) current_.reset();
    });
  };
}

int FakeBrowser::made() const {
  std::lock_guard lock(mutex_);
  return made_;
}
int FakeBrowser::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}
bool FakeBrowser::running() const {
  std::lock_guard lock(mutex_);
  return current_ != nullptr;
}
bool FakeBrowser::loopbackOnly() const {
  std::lock_guard lock(mutex_);
  return loopbackOnly_;
}

void FakeBrowser::emit(std::vector<BrowseResult> results) {
  std::shared_ptr<Running> running;
  {
    std::lock_guard lock(mutex_);
    running = current_;
  }
  // The handlers are read without the lock, which works because they are filled in before current_
  // is set and not changed afterwards.
  if (!running || !running->handlers.results) return;
  running->queue->async([running, results = std::move(results)] {
    if (!running->cancelled->load()) running->handlers.results(results);
  });
}

void FakeBrowser::emitState(BrowserState state) {
  std::shared_ptr<Running> running;
  {
    std::lock_guard lock(mutex_);
    running = current_;
  }
  if (!running || !running->handlers.state) return;
  running->queue->async([running, state] {
    if (!running->cancelled->load()) running->handlers.state(state);
  });
}

BrowseResult FakeBrowser::result(std::string name, std::string id, std::optional<std::string> version,
                                 std::string host, std::uint16_t port) {
  BrowseResult r;
  r.name = std::move(name);
  r.type = "_qxremote._udp";
  r.domain = "local";
  // The "id" entry is there even for an empty id. With version "2" the list is id, v; without a
  // version there is no "v" entry at all, which differs from an empty one.
  std::vector<std::pair<std::string, std::string>> txt{{"id", std::move(id)}};
  if (version) txt.emplace_back("v", *version);
  r.txt = std::move(txt);
  r.address = Net::HostPort{std::move(host), port};
  return r;
}

// Path monitor.

struct FakePathMonitor::Running {
  Queue* queue = nullptr;
  std::function<void(std::string)> onSummary;
  // Shared separately because the watcher handle keeps just this flag, not the whole Running.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

PathWatcherFactory FakePathMonitor::factory() {
  return [this](Queue& queue, std::function<void(std::string)> onSummary) -> std::unique_ptr<PathWatcher> {
    auto running = std::make_shared<Running>();
    running->queue = &queue;
    running->onSummary = std::move(onSummary);
    {
      std::lock_guard lock(mutex_);
      current_ = running;
      made_ += 1;
    }
    return std::make_unique<WatcherHandle>(running->cancelled);
  };
}

int FakePathMonitor::made() const {
  std::lock_guard lock(mutex_);
  return made_;
}

void FakePathMonitor::emit(std::string summary) {
  std::shared_ptr<Running> running;
  {
    std::lock_guard lock(mutex_);
    running = current_;
  }
  if (!running) return;
  running->queue->async([running, summary = std::move(summary)] {
    if (!running->cancelled->load()) running->onSummary(summary);
  });
}

// Decoder.

class FakeDecoder::Decoder final : public FrameDecoder {
 public:
  Decoder(FakeDecoder& owner, PictureHandler onPicture) : owner_(owner), onPicture_(std::move(onPicture)) {}
  Result decode(ByteView payload, std::uint64_t captureNs) override {
    {
      std::unique_lock lock(owner_.mutex_);
      // Counted before the wait, so waitBegun() can tell that a decode is blocked, while decodes_
      // and captures_ change only once it gets past the hold.
      owner_.begun_ += 1;
      owner_.changed_.notify_all();
      // The wait gives up the mutex, so release() and the getters can still lock it while a decode
      // is held.
      owner_.changed_.wait(lock, [this] { return !owner_.held_; });
      owner_.decodes_ += 1;
      owner_.captures_.push_back(captureNs);
    }
    Result result;
    // The duration is only reported; no time is spent on it.
    result.ms = owner_.decodeMs.load();
    // A refused payload was already counted and its capture time recorded above. An empty payload
    // is not refused and gives a picture.
    if (!payload.empty() && payload[0] == 0xEE) return result;
    result.picture = true;
    if (onPicture_) onPicture_(PixelBuffer::allocate(PixelFormat::bgra, 16, 16), captureNs);
    return result;
  }

 private:
  FakeDecoder& owner_;
  PictureHandler onPicture_;
};

DecoderFactory FakeDecoder::factory() {
  return [this](FrameDecoder::PictureHandler onPicture) -> std::unique_ptr<FrameDecoder> {
    {
      std::lock_guard lock(mutex_);
      made_ += 1;
    }
    return std::make_unique<Decoder>(*this, std::move(onPicture));
  };
}

// Stops decodes that have not yet passed their wait; one already past it finishes normally.
void FakeDecoder::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}
void FakeDecoder::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  // Wakes every held decode. Waiters in waitBegun() share the condition variable and simply check
  // their own condition again.
  changed_.notify_all();
}
int FakeDecoder::made() const {
  std::lock_guard lock(mutex_);
  return made_;
}
int FakeDecoder::decodes() const {
  std::lock_guard lock(mutex_);
  return decodes_;
}
std::vector<std::uint64_t> FakeDecoder::captures() const {
  std::lock_guard lock(mutex_);
  return captures_;
}
bool FakeDecoder::waitBegun(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // begun_ counts from construction, not from this call: after three decodes, waiting for the next
  // one takes a count of 4. Returns false if the timeout passes first.
  return changed_.wait_for(lock, timeout, [&] { return begun_ >= count; });
}

}  // namespace qx::testing
