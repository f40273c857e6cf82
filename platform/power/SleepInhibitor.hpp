#pragma once
// Keeps the machine from sleeping while idle: a logind "sleep:idle" block inhibitor, held as
// an open descriptor and released by closing it.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qx::power {

struct PowerError {
  std::string description;
};

class SleepInhibitor {
 public:
  static constexpr int callTimeoutMs = 2000;

  // Asks logind on the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the standard socket), or on
  // busAddress when given. No bus, no logind, a refusal or no answer within 2 s is an error.
  static std::expected<std::unique_ptr<SleepInhibitor>, PowerError> hold(
      std::string_view who, std::string_view why, std::optional<std::string> busAddress = std::nullopt);

  ~SleepInhibitor();  // releases
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  // The inhibitor descriptor while held.
  int descriptor() const { return fd_; }

 private:
  explicit SleepInhibitor(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace qx::power
