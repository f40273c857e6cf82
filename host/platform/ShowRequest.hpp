#pragma once
// One app per data folder: the running one listens on a local socket named after the folder, and
// a second launch asks it to show its panel instead of starting again. The only word is "show".
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QLocalServer>

namespace qx {

class ShowRequest {
 public:
  // $XDG_RUNTIME_DIR/qx-host-<16 hex of SHA-256 of the canonical data folder>; empty without the
  // variable.
  static std::string socketPath(const std::filesystem::path& dataFolder);

  // The lock holder: listens (after removing a leftover socket) and runs onShow for each "show".
  static std::unique_ptr<ShowRequest> listen(const std::string& path, std::function<void()> onShow);
  // A second launch: true when the running app took the word and closed the connection in time.
  static bool send(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(2));

  ~ShowRequest();

 private:
  ShowRequest() = default;
  QLocalServer server_;
  std::function<void()> onShow_;
};

}  // namespace qx
