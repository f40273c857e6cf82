#pragma once
// An input sink for tests: records every call with its steady-clock time. Safe to call from any
// thread while the test reads snapshots or waits for a count.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kit/protocol/InputSink.hpp"

namespace qx::testing {

class RecordingSink final : public InputSink {
 public:
  struct Move {
    double dx = 0;
    double dy = 0;
    friend bool operator==(const Move&, const Move&) = default;
  };
  struct Scroll {
    double dx = 0;
    double dy = 0;
    ScrollPhase phase = ScrollPhase::none;
    friend bool operator==(const Scroll&, const Scroll&) = default;
  };
  struct Apply {
    InputEvent event;
    friend bool operator==(const Apply&, const Apply&) = default;
  };
  struct ReleaseAll {
    friend bool operator==(const ReleaseAll&, const ReleaseAll&) = default;
  };
  struct SetClipboard {
    std::string text;
    friend bool operator==(const SetClipboard&, const SetClipboard&) = default;
  };
  struct ClipboardText {
    friend bool operator==(const ClipboardText&, const ClipboardText&) = default;
  };
  struct SetDisplay {
    std::uint32_t id = 0;
    friend bool operator==(const SetDisplay&, const SetDisplay&) = default;
  };
  // In the order of the sink's operations.
  using Call = std::variant<Move, Scroll, Apply, ReleaseAll, SetClipboard, ClipboardText, SetDisplay>;

  struct Record {
    Call call;
    std::chrono::steady_clock::time_point at;
  };

  // Runs on the calling thread after the call is recorded, outside the sink's lock (it may block,
  // for example to hold the caller inside a call while the test looks around).
  using Hook = std::function<void(const Call&)>;

  RecordingSink() = default;
  RecordingSink(const RecordingSink&) = delete;
  RecordingSink& operator=(const RecordingSink&) = delete;

  void move(double dx, double dy) override;
  void scroll(double dx, double dy, ScrollPhase phase) override;
  void apply(const InputEvent& event) override;
  void releaseAll() override;
  // Also becomes what clipboardText() returns.
  void setClipboard(const std::string& text) override;
  std::optional<std::string> clipboardText() override;
  void setDisplay(std::uint32_t id) override;

  // What clipboardText() returns from now on, without recording a call.
  void setClipboardContent(std::optional<std::string> text);
  void setHook(Hook hook);

  std::vector<Record> records() const;
  std::vector<Call> calls() const;
  // The events of the apply calls, in order.
  std::vector<InputEvent> events() const;
  std::size_t count() const;
  void clear();

  // Waits until at least n calls are recorded or the timeout passes; true when they are.
  bool waitForCount(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  void record(Call call);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Record> records_;
  std::optional<std::string> clipboard_;
  Hook hook_;
};

// Readable failure messages: "move(6, -2)", "apply(button)".
void PrintTo(const RecordingSink::Call& call, std::ostream* out);

}  // namespace qx::testing
