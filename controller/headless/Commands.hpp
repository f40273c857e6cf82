#pragma once
// The lines of a qx-controller script or interactive session: one command per line, or one
// error text for a line that is not one.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "kit/protocol/InputEvent.hpp"
#include "kit/protocol/State.hpp"

namespace qx::cli {

struct TextCommand { std::string text; };
struct ClickCommand { double x = 0; double y = 0; std::uint8_t count = 1; };
struct KeyCommand { SpecialKey key = SpecialKey::escape; Modifiers modifiers; };
struct ShortcutCommand { std::string character; Modifiers modifiers; };
struct MoveCommand { double dx = 0; double dy = 0; };
struct ScrollCommand { double dx = 0; double dy = 0; };
struct DisplayCommand { std::uint32_t id = 0; };
struct QualityCommand { Quality quality = Quality::balanced; };
struct ClipboardCommand { std::string text; };
struct GetClipboardCommand {};
struct PauseCommand {};
struct UnpauseCommand {};
struct MigrateCommand {};
struct WaitCommand { double seconds = 0; };
struct WaitAckedCommand {};
struct StatsCommand {};
struct QuitCommand {};
struct NothingCommand {};  // a blank line or a comment

using Command = std::variant<TextCommand, ClickCommand, KeyCommand, ShortcutCommand, MoveCommand, ScrollCommand,
                             DisplayCommand, QualityCommand, ClipboardCommand, GetClipboardCommand, PauseCommand,
                             UnpauseCommand, MigrateCommand, WaitCommand, WaitAckedCommand, StatsCommand,
                             QuitCommand, NothingCommand>;

std::expected<Command, std::string> parseLine(std::string_view line);

std::optional<Quality> qualityNamed(std::string_view name);
std::optional<SpecialKey> keyNamed(std::string_view name);

}  // namespace qx::cli
