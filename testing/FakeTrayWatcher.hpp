#pragma once
// Stands in for a desktop's tray on a private session bus: owns org.kde.StatusNotifierWatcher at
// /StatusNotifierWatcher with a host registered, records each item that registers (with the
// time), and reads an item's tooltip or activates it as a tray click would.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx::testing {

class SdBusThread;

class FakeTrayWatcher {
 public:
  struct Registration {
    std::string service;  // as the item passed it
    std::string sender;   // the item's unique bus name
    std::chrono::steady_clock::time_point at;
  };

  explicit FakeTrayWatcher(const std::string& busAddress);
  ~FakeTrayWatcher();
  std::vector<Registration> registrations() const;
  // The tooltip's text of the item registered by sender, read now.
  std::optional<std::string> toolTip(const std::string& sender) const;
  // Activate(x, y) on the item: a click on the tray icon.
  bool activate(const std::string& sender) const;

 private:
  struct State;
  std::string address_;
  std::shared_ptr<State> state_;
  std::unique_ptr<SdBusThread> bus_;
};

}  // namespace qx::testing
