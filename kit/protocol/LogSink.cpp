/*
 * Renders sink calls as JSON objects and hands each line to the writer given at construction.
 * apply() joins an event's own fields with a "t" tag from name(), or diverts typed content to
 * typing() when text logging is off. The mutex covers only the stored clipboard text and the time
 * of the last typing line. Clock and writer are called without it, so both must cope with
 * concurrent calls.
 */
#include "kit/protocol/LogSink.hpp"

#include <limits>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "kit/protocol/HidModifiers.hpp"
#include "kit/protocol/JsonLine.hpp"

namespace qx {
namespace {

// Starting from an explicit array makes an empty set come out as [] and not as null.
nlohmann::json modifierNames(Modifiers modifiers) {
  nlohmann::json list = nlohmann::json::array();
  for (std::string_view n : names(modifiers)) list.push_back(n);
  return list;
}

}  // namespace

// Minus infinity as the last typing time lets the first typed event through at any finite clock
// value, 0 included.
LogSink::LogSink(bool logText, Clock now, Writer write)
    : logText_(logText),
      now_(std::move(now)),
      write_(std::move(write)),
      lastTyping_(-std::numeric_limits<double>::infinity()) {}

void LogSink::move(double dx, double dy) {
  write_(jsonLine({{"t", "move"}, {"dx", dx}, {"dy", dy}}));
}

void LogSink::scroll(double dx, double dy, ScrollPhase phase) {
  write_(jsonLine({{"t", "scroll"}, {"dx", dx}, {"dy", dy}, {"phase", name(phase)}}));
}

void LogSink::typing() {
  const double now = now_();
  {
    std::lock_guard lock(mutex_);
    // A difference of exactly 1.0 passes, and the negated form also drops a NaN. Test and update
    // share one lock, so two threads cannot both claim the same second.
    if (!(now - lastTyping_ >= 1.0)) return;
    lastTyping_ = now;
  }
  write_(jsonLine({{"t", "typing"}}));
}

void LogSink::apply(const InputEvent& event) {
  const bool typed = std::holds_alternative<KeyEvent>(event) ||
                     std::holds_alternative<ShortcutEvent>(event) ||
                     std::holds_alternative<TextEvent>(event) ||
                     std::holds_alternative<HidKeyEvent>(event);
  if (typed && !logText_) {
    typing();
    return;
  }
  nlohmann::json line = std::visit(
      [](const auto& e) -> nlohmann::json {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ButtonEvent>) {
          return {{"button", name(e.button)}, {"down", e.down}};
        } else if constexpr (std::is_same_v<E, ClickEvent>) {
          return {{"button", name(e.button)}, {"count", e.count}};
        } else if constexpr (std::is_same_v<E, KeyEvent>) {
          return {{"key", name(e.key)}, {"mods", modifierNames(e.modifiers)}};
        } else if constexpr (std::is_same_v<E, ShortcutEvent>) {
          return {{"char", e.character}, {"mods", modifierNames(e.modifiers)}};
        } else if constexpr (std::is_same_v<E, TextEvent>) {
          return {{"text", e.text}};
        } else if constexpr (std::is_same_v<E, MediaEvent>) {
          return {{"key", name(e.key)}};
        } else if constexpr (std::is_same_v<E, GestureEvent>) {
          return {{"gesture", name(e.gesture)}};
        } else if constexpr (std::is_same_v<E, ScrollPhaseEvent>) {
          return {{"began", e.began}};
        } else if constexpr (std::is_same_v<E, PointerAtEvent>) {
          return {{"x", e.x}, {"y", e.y}};
        } else {
          // An alternative added to the variant without a branch of its own stops the build here.
          static_assert(std::is_same_v<E, HidKeyEvent>);
          // A usage the key map knows as a modifier is logged by name in place of its number.
          if (const auto modifier = KeyMap::modifier(e.usage)) {
            return {{"mods", modifierNames(*modifier)}, {"down", e.down}};
          }
          return {{"usage", e.usage}, {"down", e.down}};
        }
      },
      event);
  line["t"] = name(event);
  write_(jsonLine(line));
}

void LogSink::releaseAll() { write_(jsonLine({{"t", "releaseAll"}})); }

void LogSink::setClipboard(const std::string& text) {
  {
    // The lock ends before the write, so a slow writer does not hold up clipboardText().
    std::lock_guard lock(mutex_);
    stored_ = text;
  }
  nlohmann::json line{{"t", "clipboard"}};
  if (logText_) line["text"] = text;
  write_(jsonLine(line));
}

std::optional<std::string> LogSink::clipboardText() {
  std::lock_guard lock(mutex_);
  return stored_;
}

void LogSink::setDisplay(std::uint32_t id) { write_(jsonLine({{"t", "display"}, {"id", id}})); }

}  // namespace qx
