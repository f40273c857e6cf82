#include "controller/headless/Commands.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include "kit/protocol/Text.hpp"

namespace qx::cli {

namespace {

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::optional<double> number(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// "shift+command", "control", ...
std::optional<Modifiers> modifiersNamed(std::string_view text) {
  Modifiers m;
  while (!text.empty()) {
    const std::size_t plus = text.find('+');
    const std::string_view part = text.substr(0, plus);
    if (part == "shift") m = m | Modifiers::shift;
    else if (part == "control") m = m | Modifiers::control;
    else if (part == "option") m = m | Modifiers::option;
    else if (part == "command") m = m | Modifiers::command;
    else if (part == "function") m = m | Modifiers::function;
    else return std::nullopt;
    if (plus == std::string_view::npos) break;
    text.remove_prefix(plus + 1);
  }
  return m;
}

// The rest of the line after the command word and one space.
std::string_view restAfter(std::string_view line, std::string_view word) {
  const std::size_t at = line.find(word);
  std::string_view rest = line.substr(at + word.size());
  if (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  return rest;
}

std::string keyList() {
  std::string out;
  for (SpecialKey k : allSpecialKeys) {
    if (!out.empty()) out += ", ";
    out += name(k);
  }
  return out;
}

}  // namespace

std::optional<Quality> qualityNamed(std::string_view text) {
  for (Quality q : allQualities) {
    if (name(q) == text) return q;
  }
  return std::nullopt;
}

std::optional<SpecialKey> keyNamed(std::string_view text) {
  for (SpecialKey k : allSpecialKeys) {
    if (name(k) == text) return k;
  }
  return std::nullopt;
}

std::expected<Command, std::string> parseLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!isValidUTF8(line)) return std::unexpected("the line is not UTF-8");
  const auto w = words(line);
  if (w.empty() || w[0].starts_with('#')) return NothingCommand{};
  const std::string_view verb = w[0];
  auto bad = [&](std::string why) { return std::unexpected(std::string(verb) + ": " + why); };
  if (verb == "text") return TextCommand{std::string(restAfter(line, verb))};
  if (verb == "clipboard") return ClipboardCommand{std::string(restAfter(line, verb))};
  if (verb == "click") {
    if (w.size() < 3 || w.size() > 4) return bad("click X Y [count]");
    auto x = number(w[1]);
    auto y = number(w[2]);
    if (!x || !y) return bad("X and Y are pixel numbers");
    std::uint8_t count = 1;
    if (w.size() == 4) {
      auto n = number(w[3]);
      if (!n || *n < 1 || *n > 3 || *n != std::floor(*n)) return bad("the count is 1, 2 or 3");
      count = static_cast<std::uint8_t>(*n);
    }
    return ClickCommand{*x, *y, count};
  }
  if (verb == "key") {
    if (w.size() < 2 || w.size() > 3) return bad("key NAME [modifiers]");
    auto key = keyNamed(w[1]);
    if (!key) return bad("unknown key; the keys are " + keyList());
    Modifiers m;
    if (w.size() == 3) {
      auto parsed = modifiersNamed(w[2]);
      if (!parsed) return bad("modifiers are shift, control, option, command, function joined by +");
      m = *parsed;
    }
    return KeyCommand{*key, m};
  }
  if (verb == "shortcut") {
    if (w.size() != 3) return bad("shortcut CHARACTER modifiers");
    if (graphemeCount(w[1]) != 1) return bad("one character");
    auto m = modifiersNamed(w[2]);
    if (!m) return bad("modifiers are shift, control, option, command, function joined by +");
    return ShortcutCommand{std::string(w[1]), *m};
  }
  if (verb == "move" || verb == "scroll") {
    if (w.size() != 3) return bad(std::string(verb) + " DX DY");
    auto dx = number(w[1]);
    auto dy = number(w[2]);
    if (!dx || !dy) return bad("DX and DY are numbers");
    if (verb == "move") return MoveCommand{*dx, *dy};
    return ScrollCommand{*dx, *dy};
  }
  if (verb == "display") {
    if (w.size() != 2) return bad("display ID");
    auto id = number(w[1]);
    if (!id || *id < 0 || *id > 4294967295.0 || *id != std::floor(*id)) return bad("a display number");
    return DisplayCommand{static_cast<std::uint32_t>(*id)};
  }
  if (verb == "quality") {
    if (w.size() != 2) return bad("quality fluid|balanced|sharpText");
    auto q = qualityNamed(w[1]);
    if (!q) return bad("quality fluid|balanced|sharpText");
    return QualityCommand{*q};
  }
  if (verb == "wait") {
    if (w.size() != 2) return bad("wait SECONDS");
    auto s = number(w[1]);
    if (!s || *s < 0 || *s > 86400) return bad("seconds from 0 to 86400");
    return WaitCommand{*s};
  }
  const bool bare = w.size() == 1;
  if (bare && verb == "get-clipboard") return GetClipboardCommand{};
  if (bare && verb == "pause") return PauseCommand{};
  if (bare && verb == "unpause") return UnpauseCommand{};
  if (bare && verb == "migrate") return MigrateCommand{};
  if (bare && verb == "wait-acked") return WaitAckedCommand{};
  if (bare && verb == "stats") return StatsCommand{};
  if (bare && verb == "quit") return QuitCommand{};
  return std::unexpected("unknown command: " + std::string(verb.substr(0, 40)));
}

}  // namespace qx::cli
