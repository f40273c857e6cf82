// Writes the seeds of the name layout target, fuzz/corpus/host_name_layout/: long names with and
// without spaces, one long word, right-to-left names, emoji and combining marks, markup and
// format strings, an empty name. Usage: make_seeds_host <corpus folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds_host <corpus folder>\n");
    return 2;
  }
  const std::filesystem::path folder = std::filesystem::path(argv[1]) / "host_name_layout";
  std::filesystem::create_directories(folder);
  std::string spaced;
  while (spaced.size() < 500) spaced += "Studio iPad ";
  spaced.resize(500);
  const std::vector<std::pair<std::string, std::string>> seeds = {
      {"plain", "Anna's iPhone"},
      {"long-500", std::string(500, 'W')},
      {"long-500-spaces", spaced},
      {"word-200", std::string(200, 'm')},
      {"hebrew", "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD"},
      {"hebrew-digits", "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD 42"},
      {"arabic-mixed", "iPad \u0645\u0631\u062D\u0628\u0627, 3.14!"},
      {"emoji-family", "\U0001F468\u200D\U0001F469\u200D\U0001F467 Family"},
      {"flags", "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7\U0001F1EF\U0001F1F5\U0001F1EE\U0001F1F9"},
      {"skin-keycap", "\U0001F44B\U0001F3FD 1\uFE0F\u20E3 #\uFE0F\u20E3"},
      {"combining", "e\u0301e\u0301e\u0301 n\u0303 a\u030A\u0323"},
      {"markup", "<b>x</b> &amp; %@ %lld %1"},
      {"isolates", "\u2068open \u2069\u2069 close\u2067"},
      {"empty", ""},
  };
  for (const auto& [name, bytes] : seeds)
    std::ofstream(folder / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return 0;
}
