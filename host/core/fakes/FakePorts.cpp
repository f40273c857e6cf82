/*
 * Stands in for the small ports with plain fields that a test sets and reads. Readers and
 * factories capture the fake by pointer, so the fake must outlive what it hands out. Owner and
 * version checks store their completions in HeldAnswers, and nothing completes until the test
 * calls answer.
 */
#include "host/core/fakes/FakePorts.hpp"

namespace qx {

std::optional<std::string> FakeDefaults::string(std::string_view key) const {
  const auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  // A value of another type reads as absent, with no conversion: a stored true is not the text
  // "true".
  if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
  return std::nullopt;
}

std::optional<bool> FakeDefaults::boolean(std::string_view key) const {
  const auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  if (const auto* b = std::get_if<bool>(&it->second)) return *b;
  return std::nullopt;
}

std::optional<double> FakeDefaults::number(std::string_view key) const {
  const auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  if (const auto* d = std::get_if<double>(&it->second)) return *d;
  return std::nullopt;
}

void FakeDefaults::setString(std::string_view key, std::string_view value) {
  values.insert_or_assign(std::string(key), std::string(value));
  writes.push_back(std::string(key) + "=" + std::string(value));
}

void FakeDefaults::setBoolean(std::string_view key, bool value) {
  values.insert_or_assign(std::string(key), value);
  writes.push_back(std::string(key) + "=" + (value ? "true" : "false"));
}

// The lambdas read the fields when called, so a test can change an answer after the reader has
// been handed over.
PermissionReader FakePermissionReader::reader() {
  return PermissionReader{
      .screen =
          [this] {
            ++screenCalls;
            order.push_back("screen");
            return screen;
          },
      .input =
          [this] {
            ++inputCalls;
            order.push_back("input");
            return input;
          },
  };
}

LockReader FakeLockReader::reader() {
  return LockReader{
      .locked =
          [this] {
            // Only the lock query is counted; asking about the display leaves reads as it is.
            ++reads;
            return locked;
          },
      .displayAsleep = [this] { return asleep; },
  };
}

bool HeldAnswers::answer(bool value) {
  if (held_.empty()) return false;
  // The completion is taken out of the list before it runs, because it may ask again and so add to
  // held_ while running. The new request then waits for its own answer.
  auto done = std::move(held_.front());
  held_.erase(held_.begin());
  done(value);
  return true;
}

void FakeOwnerCheck::confirm(const std::string& reason, std::function<void(bool)> done) {
  reasons.push_back(reason);
  pending_.hold(std::move(done));
}

void FakeVersionCheck::check(const http::Url& url, std::optional<std::string> version, std::function<void(bool)> done) {
  calls.push_back({url.text(), std::move(version)});
  pending_.hold(std::move(done));
}

namespace {
// Writes into the calls list of the FakeAway that made it, so "make", "start" and "stop" share one
// order. It holds a reference, so that list must outlive it.
class RecordingAway : public AwayPort {
 public:
  explicit RecordingAway(std::vector<std::string>& calls) : calls_(calls) {}
  void start() override { calls_.push_back("start"); }
  void stop() override { calls_.push_back("stop"); }

 private:
  std::vector<std::string>& calls_;
};
}  // namespace

AwayFactory FakeAway::factory() {
  return [this](ServicePort&, const HostIdentity&, AwayConfig config) -> std::unique_ptr<AwayPort> {
    calls.push_back("make");
    configs.push_back(std::move(config));
    // Checked after recording, so a failed attempt still leaves its "make" and its config for the
    // test to see.
    if (fail) return nullptr;
    return std::make_unique<RecordingAway>(calls);
  };
}

}  // namespace qx
