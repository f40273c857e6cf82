#pragma once
// The test-mode sink: applies nothing and writes one JSON line per call.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "kit/protocol/InputSink.hpp"

namespace qx {

class LogSink final : public InputSink {
 public:
  using Clock = std::function<double()>;                  // seconds
  using Writer = std::function<void(const std::string&)>;  // one line, without a line end

  // With logText false, typed content (keys, shortcuts, text, HID keys) is written only as
  // {"t":"typing"}, at most once a second, and clipboard lines carry no text.
  LogSink(bool logText, Clock now, Writer write);
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  void move(double dx, double dy) override;
  void scroll(double dx, double dy, ScrollPhase phase) override;
  void apply(const InputEvent& event) override;
  void releaseAll() override;
  void setClipboard(const std::string& text) override;
  // The text last set, whatever logText is; absent before any.
  std::optional<std::string> clipboardText() override;
  void setDisplay(std::uint32_t id) override;

 private:
  void typing();

  const bool logText_;
  const Clock now_;
  const Writer write_;
  std::mutex mutex_;
  std::optional<std::string> stored_;
  double lastTyping_;
};

}  // namespace qx
