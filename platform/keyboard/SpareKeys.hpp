#pragma once
// The keycodes that typing borrows: those the keymap leaves empty (NoSymbol at every level),
// bound on demand to the keysym to type and put back to NoSymbol when released.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/input/XTestInput.hpp"
#include "platform/keyboard/XkbKeyboard.hpp"

namespace qx {

class SpareKeys {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Sleep = std::function<void(std::chrono::steady_clock::duration)>;

  static constexpr std::size_t maxPool = 32;
  // A keycode is not rebound this soon after its last press: clients that refetch the keymap
  // after the change notification must not read an earlier press with the later binding.
  static constexpr std::chrono::milliseconds rebindGuard{50};

  // excluded: keycodes never borrowed (those real keys are sent on); keycode 8 never is.
  SpareKeys(XTestInput& input, XkbKeyboard& keyboard, std::vector<std::uint8_t> excluded, Clock now = {},
            Sleep sleep = {});
  ~SpareKeys();
  SpareKeys(const SpareKeys&) = delete;
  SpareKeys& operator=(const SpareKeys&) = delete;

  // Presses and releases, in order, a key giving each keysym. False when there is no spare
  // keycode at all (nothing typed then).
  bool type(const std::vector<std::uint32_t>& keysyms);
  // A keycode bound to keysym, binding one if none is; nothing without a spare keycode.
  std::optional<std::uint8_t> bind(std::uint32_t keysym);
  // Every borrowed keycode back to NoSymbol; after a press within the guard, only once the
  // server has handled it and the guard has passed (this waits).
  void unbindAll();
  // The spare keycodes as they are now (built on first use, rebuilt after a foreign change).
  std::vector<std::uint8_t> pool();

 private:
  struct Slot {
    std::uint8_t code = 0;
    std::uint32_t keysym = 0;
    std::chrono::steady_clock::time_point lastPress{};
    std::uint64_t lastUse = 0;
  };
  void ensurePool();
  bool stillOurs();
  Slot* slotFor(std::uint32_t keysym);
  Slot* victim(const std::vector<Slot*>& taken, std::chrono::steady_clock::time_point now);
  void waitForGuard();
  void writeBindings(std::vector<Slot*> slots);

  XTestInput& input_;
  XkbKeyboard& keyboard_;
  std::vector<std::uint8_t> excluded_;
  Clock now_;
  Sleep sleep_;
  std::vector<Slot> slots_;
  bool built_ = false;
  std::uint64_t foreignSeen_ = 0;
  std::uint8_t perKeycode_ = 2;
  std::uint64_t useCounter_ = 0;
};

}  // namespace qx
