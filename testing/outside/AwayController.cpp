#include "testing/outside/AwayController.hpp"

#include <algorithm>

#include "platform/dispatch/Queue.hpp"
#include "platform/dispatch/Timer.hpp"

namespace qx::testing {

struct AwayController::Shared : std::enable_shared_from_this<AwayController::Shared> {
  Shared(AwayConfig c, std::string id, Options o)
      : config(std::move(c)), hostID(std::move(id)), options(std::move(o)), queue("qx.away") {}

  const AwayConfig config;
  const std::string hostID;
  Options options;
  Queue queue;
  std::unique_ptr<Timer> timer;

  // On the queue.
  std::shared_ptr<AwayLink> link;
  std::optional<PendingHello> hello;
  std::optional<Link> session;

  // Shared with the caller.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Packet> inbox;
  std::optional<PathRace::Path> chosen;
  std::optional<std::string> failure;
  std::optional<SessionAccept> accept;
  std::uint64_t startNs = 0;
  Timings timings;
  std::vector<std::pair<PathRace::Path, double>> firstOpened;  // on the queue

  double sinceStart() const { return static_cast<double>(queue.clock()->nowNs() - startNs) / 1e9; }

  void fail(std::string why) {
    std::lock_guard lock(mutex);
    if (!failure) failure = std::move(why);
    changed.notify_all();
  }

  void deliver(const Bytes& bytes, const std::optional<PathRace::Path>& path) {
    if (!session) {
      if (!hello) return;
      auto done = finishHello(*hello, bytes);
      if (!done) return;
      session = std::move(*done);
      {
        std::lock_guard lock(mutex);
        accept = session->accept;
        timings.helloAnswered = sinceStart();
      }
      auto candidates = session->accept.candidates;
      candidates.insert(candidates.end(), options.extraCandidates.begin(), options.extraCandidates.end());
      link->startRace(std::move(candidates), session->accept.ticket);
      return;
    }
    auto packet = session->channel.open(bytes);
    if (!packet) return;
    if (path && std::ranges::none_of(firstOpened, [&](const auto& f) { return f.first == *path; })) {
      firstOpened.emplace_back(*path, sinceStart());
    }
    if (const auto* pong = std::get_if<Pong>(&*packet)) {
      if (path) {
        const auto now = queue.clock()->nowNs();
        const double rttMs = now >= pong->value ? static_cast<double>(now - pong->value) / 1e6 : 0;
        link->pathAnswered(*path, rttMs);
      }
      return;
    }
    if (const auto* ping = std::get_if<Ping>(&*packet)) {
      if (auto sealed = session->channel.seal(Packet{Pong{ping->value}})) {
        if (path) {
          link->send(*sealed, *path);
        } else {
          link->send(*sealed);
        }
      }
      return;
    }
    std::lock_guard lock(mutex);
    inbox.push_back(std::move(*packet));
    changed.notify_all();
  }

  void event(const AwayLinkPort::Event& event) {
    if (const auto* m = std::get_if<AwayLinkPort::Mailbox>(&event)) {
      deliver(m->bytes, std::nullopt);
    } else if (const auto* d = std::get_if<AwayLinkPort::Datagram>(&event)) {
      deliver(d->bytes, d->path);
    } else if (const auto* c = std::get_if<AwayLinkPort::Chosen>(&event)) {
      std::lock_guard lock(mutex);
      if (!chosen) {
        chosen = c->path;
        timings.chosen = sinceStart();
        for (const auto& [p, at] : firstOpened) {
          if (p == c->path) timings.firstOnPath = at;
        }
      }
      changed.notify_all();
    } else if (const auto* r = std::get_if<AwayLinkPort::Refused>(&event)) {
      std::string why = "the visit ended";
      if (r->refusal) {
        if (const auto* busy = std::get_if<RendezvousVisit::Busy>(&*r->refusal)) {
          why = "the rendezvous service is busy (retry after " + std::to_string(busy->retryAfter) + " s)";
        } else if (std::holds_alternative<RendezvousVisit::Offline>(*r->refusal)) {
          why = "the host is not connected to the rendezvous service";
        }
      }
      fail(why);
    } else if (std::holds_alternative<AwayLinkPort::RelayLimit>(event)) {
      fail("this month's relay allowance is used up");
    }
  }
};

AwayController::AwayController(AwayConfig config, std::string hostID)
    : AwayController(std::move(config), std::move(hostID), Options{}) {}

AwayController::AwayController(AwayConfig config, std::string hostID, Options options)
    : shared_(std::make_shared<Shared>(std::move(config), std::move(hostID), std::move(options))) {}

AwayController::~AwayController() {
  auto shared = shared_;
  shared->queue.sync([shared] {
    shared->timer.reset();
    if (shared->link) {
      if (shared->session) {
        if (auto bye = shared->session->channel.seal(Packet{ByeReason::goingAway})) shared->link->send(*bye);
      }
      shared->link->close();
      shared->link.reset();
    }
  });
}

std::optional<PathRace::Path> AwayController::connect(ByteView deviceID, ByteView key, Millis timeout) {
  auto shared = shared_;
  const Bytes id(deviceID.begin(), deviceID.end());
  const Bytes psk(key.begin(), key.end());
  const bool made = shared->queue.sync([shared, id, psk] {
    shared->startNs = shared->queue.clock()->nowNs();
    auto link = AwayLink::create(shared->config, shared->hostID, shared->queue, shared->options.link);
    if (!link) return false;
    shared->link = *link;
    std::weak_ptr<Shared> weak = shared;
    shared->link->setSeal([weak](const Packet& packet) -> std::optional<Bytes> {
      auto self = weak.lock();
      if (!self || !self->session) return std::nullopt;
      auto sealed = self->session->channel.seal(packet);
      if (!sealed) return std::nullopt;
      return *sealed;
    });
    shared->link->setOnEvent([weak](const AwayLinkPort::Event& event) {
      if (auto self = weak.lock()) self->event(event);
    });
    shared->timer = std::make_unique<Timer>(shared->queue, 0.02, 0.02, 0.005, [weak] {
      if (auto self = weak.lock(); self && self->link) self->link->tick();
    });
    shared->timer->start();
    shared->link->gather([weak, id, psk](std::vector<Candidate> candidates) {
      auto self = weak.lock();
      if (!self || !self->link) return;
      self->hello = makeSessionHello(id, psk, HelloOptions{std::move(candidates), std::nullopt});
      {
        std::lock_guard lock(self->mutex);
        self->timings.visitOpened = self->sinceStart();
      }
      self->link->openVisit(self->hello->datagram);
    });
    return true;
  });
  if (!made) {
    why_ = "the outside socket cannot be opened";
    return std::nullopt;
  }
  std::unique_lock lock(shared->mutex);
  shared->changed.wait_for(lock, timeout, [&] { return shared->chosen || shared->failure; });
  if (shared->chosen) return shared->chosen;
  why_ = shared->failure.value_or("no path was chosen (timed out)");
  return std::nullopt;
}

bool AwayController::send(const Packet& packet) {
  auto shared = shared_;
  return shared->queue.sync([shared, packet] {
    if (!shared->link || !shared->session) return false;
    auto sealed = shared->session->channel.seal(packet);
    if (!sealed) return false;
    shared->link->send(*sealed);
    return true;
  });
}

std::optional<Packet> AwayController::receive(Millis timeout) {
  std::unique_lock lock(shared_->mutex);
  if (!shared_->changed.wait_for(lock, timeout, [&] { return !shared_->inbox.empty(); })) return std::nullopt;
  Packet packet = std::move(shared_->inbox.front());
  shared_->inbox.pop_front();
  return packet;
}

std::optional<PathRace::Path> AwayController::path() {
  auto shared = shared_;
  return shared->queue.sync([shared] { return shared->link ? shared->link->currentPath() : std::nullopt; });
}

AwayController::Timings AwayController::timings() {
  std::lock_guard lock(shared_->mutex);
  return shared_->timings;
}

std::optional<SessionAccept> AwayController::accepted() {
  std::lock_guard lock(shared_->mutex);
  return shared_->accept;
}

}  // namespace qx::testing
