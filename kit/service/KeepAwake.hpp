#pragma once
// Keeps the machine awake while the owner wants it reachable, wakes the display when a device
// connects, and tells whether the machine runs on external power. In dry run it only writes
// what it would do. Called from the owner's thread; no lock of its own.
#include <functional>
#include <memory>
#include <string>

namespace qx {

class KeepAwake {
 public:
  // The power calls; the default one asks logind and the X display.
  class Backend {
   public:
    virtual ~Backend() = default;
    // True when the idle-sleep block is now held.
    virtual bool hold() = 0;
    virtual void release() = 0;
    virtual void wakeDisplay() = 0;
  };
  using Log = std::function<void(const std::string& line)>;

  KeepAwake(bool dryRun, Log log, std::unique_ptr<Backend> backend = nullptr);
  ~KeepAwake();  // releases a held block, writing nothing
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

  // Writes a line only when the wanted state changes. Wanting it again while a hold failed
  // retries quietly.
  void setHeld(bool held);
  void wakeDisplay();
  bool held() const { return held_; }
  bool holding() const { return holding_; }

  // Reads sysfs whether or not anything is held.
  static bool onExternalPower();

 private:
  bool held_ = false;
  bool holding_ = false;
  const bool dryRun_;
  const Log log_;
  std::unique_ptr<Backend> backend_;
};

}  // namespace qx
