#pragma once
// The owner's confirmation through polkit on the system bus: CheckAuthorization of our action for
// this process's bus name, allowing the agent to ask for the user's own password. Only an
// authorised answer is a yes; a refusal, a challenge (no agent), any error, no polkit or no bus
// is a no. The answer is posted once, never inside confirm.
#include <chrono>
#include <memory>

#include <QDBusConnection>

#include "host/core/Ports.hpp"

namespace qx {

class PolkitOwnerCheck : public OwnerCheck {
 public:
  static constexpr const char* actionID = "com.zorvane.qx.allow-outside";

  PolkitOwnerCheck(QDBusConnection system, std::shared_ptr<MainLoop> loop,
                   std::chrono::milliseconds timeout = std::chrono::minutes(10));
  ~PolkitOwnerCheck() override;
  void confirm(const std::string& reason, std::function<void(bool)> done) override;

 private:
  QDBusConnection system_;
  std::shared_ptr<MainLoop> loop_;
  std::chrono::milliseconds timeout_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace qx
