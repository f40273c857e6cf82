#pragma once
// Stands in for the desktop portal's settings on a private session bus: owns
// org.freedesktop.portal.Desktop and answers org.freedesktop.portal.Settings Read(ss) (the value
// inside a variant inside the reply's variant, as the portal does) and ReadOne(ss) with what the
// test sets; set() also sends SettingChanged(ssv). An unknown key is answered with the portal's
// NotFound error.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace qx::testing {

class SdBusThread;

class FakeSettingsPortal {
 public:
  using Value = std::variant<std::uint32_t, bool, std::string>;
  // Throws std::runtime_error when the bus cannot be reached or the name is taken.
  explicit FakeSettingsPortal(const std::string& busAddress);
  ~FakeSettingsPortal();
  FakeSettingsPortal(const FakeSettingsPortal&) = delete;
  FakeSettingsPortal& operator=(const FakeSettingsPortal&) = delete;

  // Sets the value, then signals the change.
  void set(const std::string& nameSpace, const std::string& key, Value value);
  // Sets the value without a signal (before a reader starts).
  void preset(const std::string& nameSpace, const std::string& key, Value value);
  int reads() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<SdBusThread> bus_;
};

}  // namespace qx::testing
