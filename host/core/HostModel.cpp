/*
 * Creates the host's state object, starts its service and turns service events into property
 * changes that observers hear about. create() wires the object without starting anything; start()
 * then runs the service and connects its events to handle(). The fields change through assign(),
 * which compares old and new values and calls notify() only on a difference. Answers go the other
 * way: they are passed to the service first, and then the question leaves the state.
 */
#include "host/core/HostModel.hpp"

#include <algorithm>
#include <cassert>

namespace qx {

// The enumerator's value is the index, so the names must stay in the order of Property. A new
// property needs its name here and a higher propertyCount; with too few names the last ones would
// be empty.
std::string_view name(HostModel::Property property) {
  static constexpr std::array<std::string_view, HostModel::propertyCount> names{
      "access",         "askFirst",        "paused",     "keepAwake",      "pluggedIn",
      "screenPermission", "inputPermission", "captureFailed", "code",        "codeExpires",
      "codeExpired",    "pairingRequest",  "connectRequests", "visitors",    "devices",
      "problem",        "listening",       "storeProblem", "justPaired",    "updateNeeded"};
  return names[static_cast<std::size_t>(property)];
}

// Takes build_ from deps_ and outsideReady_ from options_, not from the moved-from parameters;
// this relies on both being declared earlier in the class. The service and the stored settings
// come later, in create().
HostModel::HostModel(Options options, Deps deps)
    : options_(std::move(options)),
      deps_(std::move(deps)),
      build_(deps_.build != nullptr ? deps_.build : &settings::BuildSettings::compiled()),
      outsideReady_(options_.outsideReady) {}

HostModel::~HostModel() = default;

// The callbacks need a weak pointer to the model, which exists only once a shared_ptr owns it, so
// the wiring happens here and not in the constructor.
std::shared_ptr<HostModel> HostModel::create(Options options, Deps deps) {
  // 1. The initial values; the outside flag, defaults, pasteboard and readers as given.
  std::shared_ptr<HostModel> model(new HostModel(std::move(options), std::move(deps)));
  HostModel& m = *model;
  m.assertMain();
  // 2. Test mode.
  m.mode_ = TestMode::fromEnvironment(m.options_.environment);
  // 3 to 10. Keep-awake, where the data lives, the store, the sink, the name, the service, the
  // identity and the screen source.
  ServiceRequest request{.mode = m.mode_,
                         .port = m.options_.port,
                         .advertise = m.options_.advertise,
                         .folder = m.options_.folder,
                         .name = m.options_.name,
                         .loopbackOnly = m.options_.loopbackOnly,
                         .useKeychain = m.build_->useKeychain(),
                         .doubleClickInterval = m.options_.doubleClickInterval};
  ServiceParts parts = m.deps_.makeService(request);
  m.service_ = std::move(parts.service);
  m.identity_ = std::move(parts.identity);
  // 11. The settings, read without side effects.
  const auto stored = m.deps_.defaults->string("access");
  // A missing or unknown stored value gives home.
  const auto access = stored ? HostService::accessFromRaw(*stored) : std::nullopt;
  m.access_ = access.value_or(Access::home);
  // Outside is kept only when it can be offered. The field is set directly, so the stored choice
  // stays "outside" and counts again at a later launch that can offer it.
  if (m.access_ == Access::outside && !m.outsideReady_) m.access_ = Access::home;
  if (const auto b = m.deps_.defaults->boolean("askFirst")) {
    m.askFirst_ = *b;
  } else if (const auto n = m.deps_.defaults->number("askFirst")) {
    // The setting may also be stored as a number: 0 is off, any other value is on. With neither
    // form stored, askFirst_ stays false.
    m.askFirst_ = *n != 0;
  }
  m.keepAwake_ = m.deps_.defaults->boolean("keepAwake").value_or(true);
  // 12. Capture failures reach the main thread while the model exists.
  if (!m.mode_.dryRunCapture) {
    // The callback does not touch the model itself but posts to the main loop. Both pointers are
    // weak, so a failure reported after the model or the loop is gone does nothing.
    std::weak_ptr<HostModel> weak = model;
    std::weak_ptr<MainLoop> loop = m.deps_.loop;
    m.service_->setOnCaptureFailure([weak, loop](bool failed) {
      if (auto l = loop.lock()) {
        l->post([weak, failed] {
          if (auto self = weak.lock()) self->setCaptureFailed(failed);
        });
      }
    });
  }
  // 13. The service learns the settings.
  m.service_->setAccess(m.access_);
  m.service_->setAskFirst(m.askFirst_);
  return model;
}

void HostModel::assertMain() const { assert(deps_.loop->isCurrent() && "HostModel is confined to the main thread"); }

// The caller must keep the returned Subscription, since dropping it ends the observation at once.
// It may outlive the model, because cancelling then finds nothing to erase.
HostModel::Subscription HostModel::observe(Observer observer) {
  assertMain();
  const std::uint64_t id = nextObserver_++;
  observers_.emplace(id, std::make_shared<Observer>(std::move(observer)));
  std::weak_ptr<HostModel> weak = weak_from_this();
  return Subscription([weak, id] {
    if (auto self = weak.lock()) self->observers_.erase(id);
  });
}

// Runs over a copy, so changes to the map do not disturb the loop, and the shared pointer keeps a
// callback alive even when it removes itself. If observer 0 ends observer 1, the lookup skips 1;
// an observer added meanwhile first hears the next change.
void HostModel::notify(Property property) {
  // An observer may add or end observations while it runs.
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Observer>>> current(observers_.begin(), observers_.end());
  for (const auto& [id, observer] : current) {
    if (observers_.contains(id)) (*observer)(property);
  }
}

void HostModel::start() {
  assertMain();
  if (started_) return;
  // Set before updateOutside() below, which does nothing for outside reach until the model counts
  // as started.
  started_ = true;
  refreshPermissions();
  service_->start();
  updateOutside();
  setDevices(service_->devices());
  updateKeepAwake();
  std::weak_ptr<HostModel> weak = weak_from_this();
  awakeTimer_ = deps_.loop->repeat(60, [weak] {
    if (auto self = weak.lock()) self->updateKeepAwake();
  });
  service_->startEvents(deps_.loop, [weak](const Event& event) {
    if (auto self = weak.lock()) self->handle(event);
  });
}

void HostModel::needsAnswer() {
  if (onNeedsAnswer_) {
    // Called through a copy, so the callback may replace itself with setOnNeedsAnswer() while it
    // runs.
    auto fn = onNeedsAnswer_;
    fn();
  }
}

void HostModel::handle(const Event& event) {
  assertMain();
  auto byID = [](const std::string& id) { return [&id](const auto& entry) { return entry.device.id == id; }; };
  if (std::holds_alternative<HostService::Ready>(event)) {
    assign(problem_, std::optional<Failure>(), Property::problem);
    assign(listening_, true, Property::listening);
  } else if (const auto* failed = std::get_if<HostService::Failed>(&event)) {
    // Without an identity the service does not listen either: both are the service's problem.
    if (failed->failure == Failure::listen || failed->failure == Failure::identity) {
      // listening_ keeps its value here, so readers must look at problem_ as well. A later Ready
      // clears problem_ but not storeProblem_.
      assign(problem_, std::optional<Failure>(failed->failure), Property::problem);
    } else {
      assign(storeProblem_, std::optional<Failure>(failed->failure), Property::storeProblem);
    }
  } else if (const auto* request = std::get_if<PairingRequest>(&event)) {
    // The request is set before the code is cleared: pairingStage() ranks it higher, so an
    // observer running between the two steps sees asking, not idle.
    setPairingRequest(*request);
    setCode(std::nullopt);
    needsAnswer();
  } else if (const auto* paired = std::get_if<HostService::Paired>(&event)) {
    setDevices(service_->devices());
    setPairingRequest(std::nullopt);
    setCode(std::nullopt);
    assign(justPaired_, std::optional<PairedDevice>(paired->device), Property::justPaired);
  } else if (const auto* ask = std::get_if<HostService::ConnectRequest>(&event)) {
    // The service repeats the question with a fresh lastSeen: one entry per device.
    auto list = connectRequests_;
    auto it = std::ranges::find_if(list, [&](const PairedDevice& d) { return d.id == ask->device.id; });
    if (it != list.end()) {
      *it = ask->device;
    } else {
      list.push_back(ask->device);
    }
    // The lists are edited as copies and then assigned. An edit in place would leave assign()
    // nothing to compare, and observers would not be told.
    setConnectRequests(std::move(list));
    needsAnswer();
  } else if (const auto* connected = std::get_if<HostService::Connected>(&event)) {
    const PairedDevice& device = connected->device;
    refreshPermissions();
    service_->wakeDisplay();
    auto list = visitors_;
    // An older entry for the same device is replaced, so a device that connects again is listed
    // once, with a new start time.
    std::erase_if(list, byID(device.id));
    list.push_back(Visitor{device, now(), service_->isAtHome(device.id), false});
    setVisitors(std::move(list));
    auto waiting = connectRequests_;
    std::erase_if(waiting, [&](const PairedDevice& d) { return d.id == device.id; });
    setConnectRequests(std::move(waiting));
    setDevices(service_->devices());
    updateStateTimer();
  } else if (const auto* lost = std::get_if<HostService::LinkLost>(&event)) {
    auto list = visitors_;
    auto it = std::ranges::find_if(list, byID(lost->device.id));
    if (it != list.end()) {
      // The entry stays in the list while the link is down, so a resumed device keeps its original
      // start time.
      it->linkLost = true;
      setVisitors(std::move(list));
    }
  } else if (const auto* resumed = std::get_if<HostService::Resumed>(&event)) {
    const PairedDevice& device = resumed->device;
    refreshPermissions();
    auto list = visitors_;
    auto it = std::ranges::find_if(list, byID(device.id));
    if (it != list.end()) {
      it->linkLost = false;
      // Asked again, as the device may have come back over another network.
      it->atHome = service_->isAtHome(device.id);
    } else {
      list.push_back(Visitor{device, now(), service_->isAtHome(device.id), false});
    }
    setVisitors(std::move(list));
  } else if (const auto* gone = std::get_if<HostService::Disconnected>(&event)) {
    auto list = visitors_;
    std::erase_if(list, byID(gone->device.id));
    // Read before the list is moved away. Pause ends only with the last visitor: when one of two
    // leaves, the other stays paused.
    const bool empty = list.empty();
    setVisitors(std::move(list));
    if (empty) setPaused(false);
    updateStateTimer();
  } else if (std::holds_alternative<HostService::PairingClosed>(event)) {
    // A pairing request clears the code when it arrives, so a code still present here ran out
    // unused and counts as expired.
    if (!pairingRequest_ && code_) {
      setCode(std::nullopt);
      setCodeExpired(true);
    }
  }
}

void HostModel::answerPairing(std::uint32_t requestID, bool allow) {
  assertMain();
  // Only the question on show is answered: a yes never admits a device the user did not see.
  if (!pairingRequest_ || pairingRequest_->id != requestID) return;
  service_->answerPairing(requestID, allow);
  setPairingRequest(std::nullopt);
}

void HostModel::answerConnect(const PairedDevice& device, bool allow) {
  assertMain();
  service_->approve(device.id, allow);
  // The argument may refer to an entry of connectRequests_ itself, and editing a copy keeps it
  // valid during the search. Entries match by id, because a repeated question may have changed the
  // other fields.
  auto list = connectRequests_;
  std::erase_if(list, [&](const PairedDevice& d) { return d.id == device.id; });
  setConnectRequests(std::move(list));
}

void HostModel::setPaused(bool value) {
  assertMain();
  assign(paused_, value, Property::paused);
  // Told even when the value did not change.
  service_->setPaused(value);
}

void HostModel::setPairingRequest(std::optional<PairingRequest> value) {
  assign(pairingRequest_, std::move(value), Property::pairingRequest);
}
void HostModel::setConnectRequests(std::vector<PairedDevice> value) {
  assign(connectRequests_, std::move(value), Property::connectRequests);
}
void HostModel::setVisitors(std::vector<Visitor> value) { assign(visitors_, std::move(value), Property::visitors); }
void HostModel::setDevices(std::vector<PairedDevice> value) { assign(devices_, std::move(value), Property::devices); }
void HostModel::setCodeExpired(bool value) { assign(codeExpired_, value, Property::codeExpired); }
void HostModel::setCodeExpires(std::optional<Date> value) {
  assign(codeExpires_, std::move(value), Property::codeExpires);
}

// The first match wins: a finished pairing hides a request, and a request hides a code. Expired
// shows only when none of the three is present.
HostModel::PairingStage HostModel::pairingStage() const {
  if (justPaired_) return {PairingStage::Kind::paired, justPaired_->name};
  if (pairingRequest_) return {PairingStage::Kind::asking, pairingRequest_->name};
  if (code_) return {PairingStage::Kind::showing, {}};
  return {codeExpired_ ? PairingStage::Kind::expired : PairingStage::Kind::idle, {}};
}

}  // namespace qx
