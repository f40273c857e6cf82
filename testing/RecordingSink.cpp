/*
 * Turns each sink operation into a Call value and passes it through record(), which stores it with
 * its time, wakes waiters and then runs the hook. One mutex guards the records, the clipboard text
 * and the hook. Readers return copies, so a snapshot stays valid while other threads go on
 * recording.
 */
#include "testing/RecordingSink.hpp"

#include <ostream>
#include <type_traits>

namespace qx::testing {

void RecordingSink::record(Call call) {
  Hook hook;
  {
    std::lock_guard lock(mutex_);
    // The time is taken under the lock, so the times never run backwards along the list.
    records_.push_back({call, std::chrono::steady_clock::now()});
    // Copied so that it can run unlocked: a hook may then call this sink or block without a
    // deadlock, and setHook() cannot destroy it during the call. A hook that was just replaced may
    // still run once.
    hook = hook_;
  }
  changed_.notify_all();
  if (hook) hook(call);
}

void RecordingSink::move(double dx, double dy) { record(Move{dx, dy}); }

void RecordingSink::scroll(double dx, double dy, ScrollPhase phase) { record(Scroll{dx, dy, phase}); }

void RecordingSink::apply(const InputEvent& event) { record(Apply{event}); }

void RecordingSink::releaseAll() { record(ReleaseAll{}); }

void RecordingSink::setClipboard(const std::string& text) {
  {
    // The text is stored before the call is recorded, so whoever sees the record finds the new
    // clipboard in place.
    std::lock_guard lock(mutex_);
    clipboard_ = text;
  }
  record(SetClipboard{text});
}

std::optional<std::string> RecordingSink::clipboardText() {
  // Must come before the lock, since record() takes the same non-recursive mutex. A hook can
  // therefore still change the answer through setClipboardContent().
  record(ClipboardText{});
  std::lock_guard lock(mutex_);
  return clipboard_;
}

void RecordingSink::setDisplay(std::uint32_t id) { record(SetDisplay{id}); }

void RecordingSink::setClipboardContent(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  clipboard_ = std::move(text);
}

void RecordingSink::setHook(Hook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<RecordingSink::Record> RecordingSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<RecordingSink::Call> RecordingSink::calls() const {
  std::lock_guard lock(mutex_);
  std::vector<Call> out;
  out.reserve(records_.size());
  for (const Record& r : records_) out.push_back(r.call);
  return out;
}

std::vector<InputEvent> RecordingSink::events() const {
  std::lock_guard lock(mutex_);
  std::vector<InputEvent> out;
  for (const Record& r : records_) {
    if (const auto* a = std::get_if<Apply>(&r.call)) out.push_back(a->event);
  }
  return out;
}

std::size_t RecordingSink::count() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

// Leaves the clipboard text and the hook as they are.
void RecordingSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

bool RecordingSink::waitForCount(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before sleeping, so a count already reached returns at once, and a
  // spurious wake-up only tests it again.
  return changed_.wait_for(lock, timeout, [&] { return records_.size() >= n; });
}

// The clipboard prints as a size, not its text. The last branch takes whatever is left, which is
// SetDisplay, so a new kind of call needs its own branch above it.
void PrintTo(const RecordingSink::Call& call, std::ostream* out) {
  std::visit(
      [out](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, RecordingSink::Move>) {
          *out << "move(" << c.dx << ", " << c.dy << ")";
        } else if constexpr (std::is_same_v<C, RecordingSink::Scroll>) {
          *out << "scroll(" << c.dx << ", " << c.dy << ", " << name(c.phase) << ")";
        } else if constexpr (std::is_same_v<C, RecordingSink::Apply>) {
          *out << "apply(" << name(c.event) << ")";
        } else if constexpr (std::is_same_v<C, RecordingSink::ReleaseAll>) {
          *out << "releaseAll()";
        } else if constexpr (std::is_same_v<C, RecordingSink::SetClipboard>) {
          *out << "setClipboard(" << c.text.size() << " bytes)";
        } else if constexpr (std::is_same_v<C, RecordingSink::ClipboardText>) {
          *out << "clipboardText()";
        } else {
          *out << "setDisplay(" << c.id << ")";
        }
      },
      call);
}

}  // namespace qx::testing
