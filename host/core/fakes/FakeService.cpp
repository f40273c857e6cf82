/*
 * Plays the host service for tests: commands and reads are logged as text in calls, and answers
 * come from fields the test fills in. Turning recording off silences the log but not the effects,
 * so held_ and started_ still change. FakeServiceMaker builds the fake when the model asks for its
 * service and keeps a pointer, through which the test can reach it.
 */
#include "host/core/fakes/FakeService.hpp"

#include <algorithm>

namespace qx {

namespace {
std::string flag(bool b) { return b ? "true" : "false"; }
}  // namespace

FakeService::FakeService(std::string name) : name_(std::move(name)) {}

void FakeService::record(std::string call) {
  if (recording) calls.push_back(std::move(call));
}

// Compares whole entries, arguments included: "setPaused(true)" is counted apart from
// "setPaused(false)", and "setPaused" alone matches neither.
std::size_t FakeService::count(std::string_view call) const {
  return static_cast<std::size_t>(std::ranges::count(calls, call));
}

std::vector<std::uint8_t> FakeService::states() const { return states_; }

void FakeService::start() {
  started_ = true;
  record("start");
}
// Only endedByHost is spelled out; a stop for another reason is logged as plain "stop".
void FakeService::stop(ByeReason reason) { record(reason == ByeReason::endedByHost ? "stop(endedByHost)" : "stop"); }
std::optional<std::uint16_t> FakeService::port() {
  record("port");
  return boundPort;
}
void FakeService::setAccess(Access access) { record("setAccess(" + std::string(HostService::rawValue(access)) + ")"); }
void FakeService::setAskFirst(bool value) { record("setAskFirst(" + flag(value) + ")"); }
void FakeService::setPaused(bool paused) { record("setPaused(" + flag(paused) + ")"); }
void FakeService::setState(MacState state) {
  // Follows the same switch as record, so states_ and the setState entries in calls stay in step.
  if (recording) states_.push_back(state.rawValue);
  record("setState(" + std::to_string(state.rawValue) + ")");
}
std::vector<PairedDevice> FakeService::devices() {
  record("devices");
  return deviceList;
}
bool FakeService::isAtHome(const std::string& deviceID) {
  record("isAtHome(" + deviceID + ")");
  const auto it = atHome.find(deviceID);
  // A device missing from the map counts as at home, so a test lists only those that are away.
  return it == atHome.end() || it->second;
}
PairingCode FakeService::openPairing(std::optional<std::string> address) {
  record("openPairing(" + address.value_or("") + ")");
  // The log keeps the address as it was passed in, while the code falls back to primaryAddress
  // when there is none.
  const std::string host = address.value_or(primaryAddress);
  std::optional<std::string> hostPort;
  // Without a bound port the code carries no host and port at all. With host "desk" and port 5000
  // it carries "desk:5000".
  if (boundPort) hostPort = host + ":" + std::to_string(*boundPort);
  return PairingCode::make("00112233445566778899aabbccddeeff", hostPort);
}
void FakeService::closePairing() { record("closePairing"); }
void FakeService::answerPairing(std::uint32_t requestID, bool allow) {
  record("answerPairing(" + std::to_string(requestID) + "," + flag(allow) + ")");
}
void FakeService::approve(const std::string& deviceID, bool allow) {
  record("approve(" + deviceID + "," + flag(allow) + ")");
}
void FakeService::disconnect(const std::string& deviceID) { record("disconnect(" + deviceID + ")"); }
void FakeService::forget(const std::string& deviceID) { record("forget(" + deviceID + ")"); }
void FakeService::setHeld(bool held) {
  held_ = held;
  record("setHeld(" + flag(held) + ")");
}
bool FakeService::onExternalPower() {
  record("onExternalPower");
  return externalPower;
}
void FakeService::wakeDisplay() { record("wakeDisplay"); }
void FakeService::setOnCaptureFailure(std::function<void(bool failed)> report) { captureReport_ = std::move(report); }
void FakeService::startEvents(std::shared_ptr<MainLoop> loop, std::function<void(const Event&)> handle) {
  // Held in the member; a second start replaces the earlier pump.
  pump_ = EventPump::start(stream_, std::move(loop), std::move(handle));
}
// Calls the report directly on the caller's thread. False means that no report was installed, so a
// test can tell a missing hookup from a delivered failure.
bool FakeService::reportCaptureFailure(bool failed) {
  if (!captureReport_) return false;
  captureReport_(failed);
  return true;
}

ServiceFactory FakeServiceMaker::factory() {
  return [this](const ServiceRequest& r) {
    request = r;
    auto fake = std::make_unique<FakeService>();
    // Setup runs before the model gets the service, so its first reads already see the prepared
    // answers. The service field is set only afterwards, so setup must work through its argument.
    if (setup) setup(*fake);
    // The model owns the fake through ServiceParts; this plain pointer is valid only while that
    // owner keeps it.
    service = fake.get();
    // Clearing withIdentity plays the case where the identity could be neither read nor made;
    // otherwise each call generates a new one and shares it with the test.
    identity = withIdentity ? std::make_shared<const HostIdentity>(HostIdentity::generate()) : nullptr;
    return ServiceParts{std::move(fake), identity};
  };
}

}  // namespace qx
