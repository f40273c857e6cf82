#pragma once
// The small fakes: clock, defaults, the two readers, owner check, versions check, outside reach.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/core/Ports.hpp"

namespace qx {

class FakeWallClock : public WallClock {
 public:
  explicit FakeWallClock(Date start = Date{800'000'000}) : now_(start) {}
  Date now() const override { return now_; }
  void advance(double seconds) { now_.sinceReferenceDate += seconds; }

 private:
  Date now_;
};

// Settings in memory; writes are recorded and may be made to fail (they still hold for the run).
class FakeDefaults : public Defaults {
 public:
  using Value = std::variant<std::string, bool, double>;
  std::optional<std::string> string(std::string_view key) const override;
  std::optional<bool> boolean(std::string_view key) const override;
  std::optional<double> number(std::string_view key) const override;
  void setString(std::string_view key, std::string_view value) override;
  void setBoolean(std::string_view key, bool value) override;

  std::map<std::string, Value, std::less<>> values;
  std::vector<std::string> writes;  // "key=value"
};

// Counts its calls and answers as set; `order` lists "screen"/"input" in call order.
class FakePermissionReader {
 public:
  PermissionReader reader();
  bool screen = true;
  bool input = true;
  int screenCalls = 0;
  int inputCalls = 0;
  std::vector<std::string> order;
};

class FakeLockReader {
 public:
  LockReader reader();
  bool locked = false;
  bool asleep = false;
  int reads = 0;
};

// Completions held in order until the test gives each its answer.
class HeldAnswers {
 public:
  void hold(std::function<void(bool)> done) { held_.push_back(std::move(done)); }
  // Answers the oldest one; false when none is held.
  bool answer(bool value);
  std::size_t size() const { return held_.size(); }

 private:
  std::vector<std::function<void(bool)>> held_;
};

// Holds each confirmation until the test answers it (on the main thread, never inline).
class FakeOwnerCheck : public OwnerCheck {
 public:
  void confirm(const std::string& reason, std::function<void(bool)> done) override;
  // Answers the oldest open confirmation; false when none is open.
  bool answer(bool confirmed) { return pending_.answer(confirmed); }
  std::size_t open() const { return pending_.size(); }
  std::vector<std::string> reasons;

 private:
  HeldAnswers pending_;
};

class FakeVersionCheck : public VersionCheck {
 public:
  struct Call {
    std::string url;
    std::optional<std::string> version;
  };
  void check(const http::Url& url, std::optional<std::string> version, std::function<void(bool)> done) override;
  bool answer(bool outOfDate) { return pending_.answer(outOfDate); }
  std::vector<Call> calls;

 private:
  HeldAnswers pending_;
};

// Makes recording outside-reach objects; `calls` lists "make", "start" and "stop" in order.
class FakeAway {
 public:
  AwayFactory factory();
  bool fail = false;  // the factory gives nothing
  std::vector<std::string> calls;
  std::vector<AwayConfig> configs;
};

}  // namespace qx
