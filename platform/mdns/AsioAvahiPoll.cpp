/*
 * Runs Avahi's descriptor watches and timers on a queue's Asio context, through the table of plain
 * functions that the constructor fills in. watchNew posts a first dispatch; dispatch polls the
 * descriptor, calls back, then either posts itself again or calls arm to wait for Asio's next
 * readiness. Timers go through timeoutArm for creation and update alike. The State maps hold the
 * owning references, while pending handlers hold extra ones and check alive before calling back.
 * Nothing is locked, so calls must come on the queue's thread.
 */
#include "platform/mdns/AsioAvahiPoll.hpp"

#include <poll.h>
#include <sys/time.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>

#include "platform/dispatch/AsioAccess.hpp"
#include "platform/dispatch/Queue.hpp"

namespace asio = boost::asio;

namespace qx::mdns {
struct AsioAvahiPoll::State {
  Queue& queue;
  // Owning references; pending handlers hold their own, so an object outlives its handlers.
  std::map<AvahiWatch*, std::shared_ptr<AvahiWatch>> watches;
  // Keyed by the raw pointer handed to Avahi, so the free functions can find the owning reference
  // from it.
  std::map<AvahiTimeout*, std::shared_ptr<AvahiTimeout>> timeouts;
  explicit State(Queue& q) : queue(q) {}
};
}  // namespace qx::mdns

// The two opaque types Avahi leaves to the poll implementation.
struct AvahiWatch : std::enable_shared_from_this<AvahiWatch> {
  // Followed only when the watch is freed, so a handler that outlives the State never touches it.
  qx::mdns::AsioAvahiPoll::State* owner = nullptr;
  asio::posix::stream_descriptor descriptor;
  int fd = -1;
  AvahiWatchEvent wanted = static_cast<AvahiWatchEvent>(0);
  // Holds the reported events during the callback, for watchGetEvents, and goes back to 0 after
  // it.
  AvahiWatchEvent happened = static_cast<AvahiWatchEvent>(0);
  AvahiWatchCallback callback = nullptr;
  void* userdata = nullptr;
  bool alive = true;  // false once freed: pending handlers then do nothing
  bool readPending = false;
  bool writePending = false;
  // A dispatch is already on the queue; readiness handlers and watchUpdate then leave the polling
  // to it.
  bool dispatchPosted = false;

  AvahiWatch(asio::io_context& io, int f) : descriptor(io, f), fd(f) {}
};

struct AvahiTimeout : std::enable_shared_from_this<AvahiTimeout> {
  qx::mdns::AsioAvahiPoll::State* owner = nullptr;
  asio::steady_timer timer;
  AvahiTimeoutCallback callback = nullptr;
  void* userdata = nullptr;
  bool alive = true;
  // Goes up with each arming. cancel() cannot recall a handler that is already queued with
  // success, so the handler compares its own number with this one.
  std::uint64_t generation = 0;

  explicit AvahiTimeout(asio::io_context& io) : timer(io) {}
};

namespace qx::mdns {
namespace {

// Asks the kernel without blocking (timeout 0). Returns 0 when nothing is ready and also when poll
// fails. POLLERR and POLLHUP are reported by poll without being requested.
AvahiWatchEvent pollEvents(int fd, AvahiWatchEvent wanted) {
  pollfd p{fd, 0, 0};
  if (wanted & AVAHI_WATCH_IN) p.events |= POLLIN;
  if (wanted & AVAHI_WATCH_OUT) p.events |= POLLOUT;
  if (::poll(&p, 1, 0) != 1) return static_cast<AvahiWatchEvent>(0);
  int events = 0;
  if (p.revents & POLLIN) events |= AVAHI_WATCH_IN;
  if (p.revents & POLLOUT) events |= AVAHI_WATCH_OUT;
  if (p.revents & POLLERR) events |= AVAHI_WATCH_ERR;
  if (p.revents & POLLHUP) events |= AVAHI_WATCH_HUP;
  return static_cast<AvahiWatchEvent>(events);
}

void arm(AvahiWatch* w);
void dispatch(AvahiWatch* w);

void post(AvahiWatch* w) {
  w->dispatchPosted = true;
  asio::post(w->descriptor.get_executor(), [self = w->shared_from_this()] {
    if (self->alive) dispatch(self.get());
  });
}

// Calls the watch's callback with what the descriptor is ready for now. Readiness from Asio is
// edge-triggered, while Avahi expects level-triggered watches: the descriptor is polled again
// after each callback and the callback repeated while it stays ready.
void dispatch(AvahiWatch* w) {
  w->dispatchPosted = false;
  const AvahiWatchEvent ready = pollEvents(w->fd, w->wanted);
  if (ready != 0) {
    // The callback may call watchFree, which drops the map's reference; this one keeps w valid for
    // the alive check below.
    auto keep = w->shared_from_this();
    w->happened = ready;
    w->callback(w, w->fd, ready, w->userdata);
    if (!w->alive) return;  // freed inside the callback
    w->happened = static_cast<AvahiWatchEvent>(0);
    if (pollEvents(w->fd, w->wanted) != 0) {
      // Posted rather than looped, so other work on the queue gets its turn between two callbacks.
      post(w);
      return;
    }
  }
  arm(w);
}

// Keeps at most one wait per direction. With IN and OUT wanted, two waits are pending; when the
// read one completes, only readPending is cleared, so the next arm adds a read wait and leaves the
// write wait alone. Hang-up and error have no wait of their own and use the read one.
void arm(AvahiWatch* w) {
  auto done = [w](bool read) {
    return [self = w->shared_from_this(), read](const boost::system::error_code& ec) {
      if (!self->alive) return;
      (read ? self->readPending : self->writePending) = false;
      // A cancelled or failed wait does not arm again.
      if (ec) return;
      if (!self->dispatchPosted) dispatch(self.get());
    };
  };
  if ((w->wanted & (AVAHI_WATCH_IN | AVAHI_WATCH_HUP | AVAHI_WATCH_ERR)) && !w->readPending) {
    w->readPending = true;
    w->descriptor.async_wait(asio::posix::descriptor_base::wait_read, done(true));
  }
  if ((w->wanted & AVAHI_WATCH_OUT) && !w->writePending) {
    w->writePending = true;
    w->descriptor.async_wait(asio::posix::descriptor_base::wait_write, done(false));
  }
}

AsioAvahiPoll::State* stateOf(const AvahiPoll* api) { return static_cast<AsioAvahiPoll::State*>(api->userdata); }

AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent event, AvahiWatchCallback callback,
                     void* userdata) {
  auto* state = stateOf(api);
  auto watch = std::make_shared<AvahiWatch>(asioContext(state->queue), fd);
  AvahiWatch* w = watch.get();
  w->owner = state;
  w->wanted = event;
  w->callback = callback;
  w->userdata = userdata;
  state->watches.emplace(w, std::move(watch));
  // Something may be waiting already: look once, then wait for edges.
  post(w);
  return w;
}

void watchUpdate(AvahiWatch* w, AvahiWatchEvent event) {
  w->wanted = event;
  // Interest may have grown while data was already waiting, which gives no new edge, so the
  // descriptor is polled again.
  if (!w->dispatchPosted) post(w);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* w) { return w->happened; }

void watchFree(AvahiWatch* w) {
  w->alive = false;
  boost::system::error_code ignored;
  w->descriptor.cancel(ignored);
  // Without the release, the descriptor's destructor would close Avahi's fd. The erase comes last
  // because it may destroy w.
  w->descriptor.release();  // Avahi owns the descriptor
  w->owner->watches.erase(w);  // pending handlers keep it until they have run
}

void timeoutArm(AvahiTimeout* t, const struct timeval* tv) {
  ++t->generation;
  t->timer.cancel();
  if (tv == nullptr) return;  // disabled
  timeval now{};
  gettimeofday(&now, nullptr);
  // Avahi gives wall-clock time, the timer takes a delay. For tv = 10 s 100 us and now = 9 s
  // 999,900 us this is 1,000,000 - 999,800 = 200 us. A time in the past gives a negative delay,
  // raised to 0 below.
  const std::int64_t delayUs =
      (static_cast<std::int64_t>(tv->tv_sec) - now.tv_sec) * 1'000'000 + (tv->tv_usec - now.tv_usec);
  t->timer.expires_after(std::chrono::microseconds(std::max<std::int64_t>(delayUs, 0)));
  t->timer.async_wait([self = t->shared_from_this(), generation = t->generation](const boost::system::error_code& ec) {
    if (ec || !self->alive || self->generation != generation) return;
    self->callback(self.get(), self->userdata);
  });
}

AvahiTimeout* timeoutNew(const AvahiPoll* api, const struct timeval* tv, AvahiTimeoutCallback callback,
                         void* userdata) {
  auto* state = stateOf(api);
  auto timeout = std::make_shared<AvahiTimeout>(asioContext(state->queue));
  AvahiTimeout* t = timeout.get();
  t->owner = state;
  t->callback = callback;
  t->userdata = userdata;
  state->timeouts.emplace(t, std::move(timeout));
  timeoutArm(t, tv);
  return t;
}

void timeoutUpdate(AvahiTimeout* t, const struct timeval* tv) { timeoutArm(t, tv); }

void timeoutFree(AvahiTimeout* t) {
  t->alive = false;
  t->timer.cancel();
  t->owner->timeouts.erase(t);
}

}  // namespace

AsioAvahiPoll::AsioAvahiPoll(Queue& queue) : state_(std::make_shared<State>(queue)) {
  api_.userdata = state_.get();
  api_.watch_new = watchNew;
  api_.watch_update = watchUpdate;
  api_.watch_get_events = watchGetEvents;
  api_.watch_free = watchFree;
  api_.timeout_new = timeoutNew;
  api_.timeout_update = timeoutUpdate;
  api_.timeout_free = timeoutFree;
}

// Each free call erases its entry, so the loops end and take the key afresh from begin().
AsioAvahiPoll::~AsioAvahiPoll() {
  // Whatever Avahi did not free: stop it; the objects go with the posted deletes.
  while (!state_->watches.empty()) watchFree(state_->watches.begin()->first);
  while (!state_->timeouts.empty()) timeoutFree(state_->timeouts.begin()->first);
}

}  // namespace qx::mdns
