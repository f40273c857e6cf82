// qx-controller's script lines: every line gives one command or one error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "controller/headless/Commands.hpp"
#include "fuzz/Check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    // With no newline left, end is npos and substr takes the whole rest. An empty line in the
    // middle is parsed too, so it also has to give a command or an error with text.
    const std::string_view line = input.substr(0, end);
    auto parsed = qx::cli::parseLine(line);
    if (!parsed) CHECK(!parsed.error().empty());
    if (parsed) {
      if (const auto* click = std::get_if<qx::cli::ClickCommand>(&*parsed)) CHECK(click->count >= 1 && click->count <= 3);
      // A NaN fails both comparisons, so this also demands that the wait is a real number.
      if (const auto* wait = std::get_if<qx::cli::WaitCommand>(&*parsed)) CHECK(wait->seconds >= 0 && wait->seconds <= 86400);
    }
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  return 0;
}
