#pragma once
// The versions check through the kit: a worker waits for the answer and posts it to the main loop.
#include <memory>

#include "host/core/Ports.hpp"
#include "kit/service/KillSwitch.hpp"

namespace qx {

class KitVersionCheck : public VersionCheck {
 public:
  using Check = std::function<std::future<bool>(std::string url, std::optional<std::string> version)>;
  // check: KillSwitch::check with "qx.versions" and "linux" unless given (tests).
  explicit KitVersionCheck(std::shared_ptr<MainLoop> loop, Check check = nullptr);
  void check(const http::Url& url, std::optional<std::string> version, std::function<void(bool)> done) override;

 private:
  std::weak_ptr<MainLoop> loop_;
  Check check_;
};

}  // namespace qx
