#pragma once
// Stands in for a screen locker on a private session bus: owns org.freedesktop.ScreenSaver and
// answers GetActive with what the test sets, or never (stalled).
#include <memory>
#include <string>

namespace qx::testing {

class SdBusThread;

class FakeScreenSaver {
 public:
  struct Options {
    bool active = false;
    bool answer = true;  // false: take GetActive and never reply
  };
  explicit FakeScreenSaver(const std::string& busAddress) : FakeScreenSaver(busAddress, Options{}) {}
  FakeScreenSaver(const std::string& busAddress, Options options);
  ~FakeScreenSaver();
  void setActive(bool active);
  int calls() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<SdBusThread> bus_;
};

}  // namespace qx::testing
