#pragma once
// Named model states for screenshots: each builds a model on the fakes and says which window
// shows it and which elements must be on screen.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core/fakes/HostModelFixture.hpp"

namespace qx {

struct ScreenState {
  std::string name;
  enum class Window : std::uint8_t { panel, firstRun, approval, check, tray } window = Window::panel;
  std::function<void(HostModelFixture&)> setup;
  bool realPermissions = false;  // permissions read as setup leaves them
  bool screen = true, input = true;
  bool outsideReady = false;
  bool testMode = false;
  std::vector<std::string> present;  // objectNames that must be on screen
  std::optional<std::string> removing;  // the device whose removal the panel is confirming
};

const std::vector<ScreenState>& screenStates();
const ScreenState* findScreenState(const std::string& name);
// The fixture for a state, set up.
std::unique_ptr<HostModelFixture> makeScreenModel(const ScreenState& state);

}  // namespace qx
