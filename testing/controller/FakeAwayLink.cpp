/*
 * Records the owner's calls in a list stamped with the queue's clock, while the setters only store
 * their value for the test to read back. Recorded calls and stored values sit behind one mutex per
 * link, and owner callbacks run after it is released, so they may call back into the link. Events
 * emitted by a test go through the queue, but an unheld gather answer and the refusal from close
 * run inside the call itself. The factory at the end hands its settings to new links and keeps
 * them within the test's reach.
 */
#include "testing/controller/FakeAwayLink.hpp"

#include <utility>

namespace qx::testing {

namespace {
FakeAwayLink::Call named(std::string name) {
  FakeAwayLink::Call c;
  c.name = std::move(name);
  return c;
}
}  // namespace

// Locks the non-recursive mutex itself, so a caller must not hold it. That is why tick, which
// locks first, appends to the list directly.
void FakeAwayLink::record(Call call) {
  call.at = queue_.now();
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

void FakeAwayLink::gather(Gathered then) {
  record(named("gather"));
  if (holdGather) {
    std::lock_guard lock(mutex_);
    // Only one callback is held: a second held gather before finishGather replaces the first.
    then_ = std::move(then);
    return;
  }
  then(gathered);
}

void FakeAwayLink::finishGather() {
  Gathered then;
  {
    std::lock_guard lock(mutex_);
    // The exchange empties the slot, so a second finishGather without a new gather does nothing.
    then = std::exchange(then_, nullptr);
  }
  if (!then) return;
  // The candidates are those set now, not those at the time of gather. The task captures copies
  // and not the link, so it can run after the link is gone.
  auto candidates = gathered;
  queue_.async([then, candidates] { then(candidates); });
}

void FakeAwayLink::openVisit(Bytes hello) {
  Call c = named("openVisit");
  c.bytes = std::move(hello);
  record(std::move(c));
}

void FakeAwayLink::startRace(std::vector<Candidate> candidates, std::optional<Bytes> ticket) {
  Call c = named("startRace");
  c.candidates = std::move(candidates);
  c.ticket = std::move(ticket);
  {
    std::lock_guard lock(mutex_);
    // close reads this flag to decide whether it has a refusal to report.
    raceStarted_ = true;
  }
  record(std::move(c));
}

void FakeAwayLink::tick() {
  // Ticks come every 20 ms; counting them is enough.
  std::lock_guard lock(mutex_);
  Call c = named("tick");
  c.at = queue_.now();
  calls_.push_back(std::move(c));
}

void FakeAwayLink::pathAnswered(const PathRace::Path& path, double rttMs) {
  Call c = named("pathAnswered");
  c.path = path;
  c.rttMs = rttMs;
  record(std::move(c));
}

void FakeAwayLink::send(ByteView bytes) {
  Call c = named("send");
  c.bytes = Bytes(bytes.begin(), bytes.end());
  record(std::move(c));
}

void FakeAwayLink::send(ByteView bytes, const PathRace::Path& path) {
  // The separate name keeps sends on a chosen path out of calls("send").
  Call c = named("sendOn");
  c.bytes = Bytes(bytes.begin(), bytes.end());
  c.path = path;
  record(std::move(c));
}

void FakeAwayLink::migrate() { record(named("migrate")); }

void FakeAwayLink::close() {
  record(named("close"));
  OnEvent onEvent;
  bool raced = false;
  {
    // closed_ is set before the handler runs, so closed() is already true inside it. The handler
    // is copied out because calling it under the lock would deadlock as soon as it used the link.
    std::lock_guard lock(mutex_);
    closed_ = true;
    onEvent = onEvent_;
    raced = raceStarted_;
  }
  // As the real link does: a visit that ends before any race reports a refusal without reason.
  if (!raced && onEvent) onEvent(Event{Refused{}});
}

std::optional<PathRace::Path> FakeAwayLink::currentPath() const {
  std::lock_guard lock(mutex_);
  return current_;
}
void FakeAwayLink::setSeal(Seal seal) {
  std::lock_guard lock(mutex_);
  seal_ = std::move(seal);
}
void FakeAwayLink::setOnEvent(OnEvent onEvent) {
  std::lock_guard lock(mutex_);
  onEvent_ = std::move(onEvent);
}
void FakeAwayLink::setDirectBlockedUntil(double until) {
  std::lock_guard lock(mutex_);
  directBlockedUntil_ = until;
}

std::vector<FakeAwayLink::Call> FakeAwayLink::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}
std::vector<FakeAwayLink::Call> FakeAwayLink::calls(const std::string& name) const {
  std::vector<Call> out;
  for (auto& c : calls()) {
    if (c.name == name) out.push_back(c);
  }
  return out;
}

void FakeAwayLink::emit(Event event) {
  // The handler is looked up when the task runs, so one set after emit still gets the event. The
  // task holds a bare this, so the link must live until the queue has run it.
  queue_.async([this, event = std::move(event)] {
    OnEvent onEvent;
    {
      std::lock_guard lock(mutex_);
      onEvent = onEvent_;
    }
    if (onEvent) onEvent(event);
  });
}

void FakeAwayLink::setCurrentPath(std::optional<PathRace::Path> path) {
  std::lock_guard lock(mutex_);
  current_ = std::move(path);
}
std::optional<double> FakeAwayLink::directBlockedUntil() const {
  std::lock_guard lock(mutex_);
  return directBlockedUntil_;
}
bool FakeAwayLink::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}
AwayLinkPort::Seal FakeAwayLink::sealer() const {
  std::lock_guard lock(mutex_);
  return seal_;
}

AwayLinkPort::Factory FakeAwayLinks::factory() {
  return [this](const AwayConfig&, const std::string& hostID,
                Queue& queue) -> std::expected<std::shared_ptr<AwayLinkPort>, std::error_code> {
    std::lock_guard lock(mutex_);
    // Counted before the failure check, so attempts() includes refused ones while made() lists
    // only links that exist.
    attempts_ += 1;
    if (fail) return std::unexpected(std::make_error_code(std::errc::address_in_use));
    auto link = std::make_shared<FakeAwayLink>(queue, hostID);
    // Copied at creation: changing the factory's settings later affects only links made
    // afterwards.
    link->gathered = gathered;
    link->holdGather = holdGather;
    made_.push_back(link);
    return link;
  };
}

std::vector<std::shared_ptr<FakeAwayLink>> FakeAwayLinks::made() const {
  std::lock_guard lock(mutex_);
  return made_;
}
std::shared_ptr<FakeAwayLink> FakeAwayLinks::last() const {
  std::lock_guard lock(mutex_);
  return made_.empty() ? nullptr : made_.back();
}
int FakeAwayLinks::attempts() const {
  std::lock_guard lock(mutex_);
  return attempts_;
}

}  // namespace qx::testing
