/*
 * Finds the IPv4 default gateway by reading the whole route file into memory and scanning it line
 * by line. Each line is split into columns, the needed ones are parsed strictly, and the usable
 * default route with the lowest metric is kept. A line that does not parse is skipped and does not
 * fail the table.
 */
#include "platform/portmap/DefaultGateway.hpp"

#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace qx::portmap {
namespace {

// Runs of blanks count as one separator, so padded or double-tabbed columns yield no empty fields.
// The results are views into the line and live only as long as the table text.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// A width of 0 accepts any length up to 8 digits, the most that fit 32 bits. The whole text must
// be digits, so "0000000G" gives nothing.
std::optional<std::uint32_t> hex(std::string_view text, std::size_t width) {
  if (text.empty() || (width != 0 && text.size() != width) || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> decimal(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> parseDefaultGateway(std::string_view table) {
  constexpr std::uint32_t upAndGateway = 0x0003;
  std::optional<std::array<std::uint8_t, 4>> best;
  std::uint32_t bestMetric = std::numeric_limits<std::uint32_t>::max();
  bool header = true;
  while (!table.empty()) {
    const std::size_t end = table.find('\n');
    const std::string_view line = table.substr(0, end);
    table = end == std::string_view::npos ? std::string_view{} : table.substr(end + 1);
    if (header) {
      header = false;
      continue;
    }
    const auto f = fields(line);
    if (f.size() < 8) continue;
    const auto destination = hex(f[1], 8);
    const auto gateway = hex(f[2], 8);
    const auto flags = hex(f[3], 0);
    const auto metric = decimal(f[6]);
    const auto mask = hex(f[7], 8);
    if (!destination || !gateway || !flags || !metric || !mask) continue;
    // Extra flag bits do no harm: 0x0013 & 0x0003 is still 0x0003.
    if (*destination != 0 || *mask != 0 || (*flags & upAndGateway) != upAndGateway || *gateway == 0) continue;
    // On equal metrics the earlier line stays. Testing best first lets a route with the largest
    // possible metric still be taken.
    if (best && *metric >= bestMetric) continue;
    std::array<std::uint8_t, 4> bytes{};
    // The kernel prints the address word as it lies in memory.
    std::memcpy(bytes.data(), &*gateway, 4);
    best = bytes;
    bestMetric = *metric;
  }
  return best;
}

std::optional<std::array<std::uint8_t, 4>> defaultGateway(const std::filesystem::path& routeFile) {
  std::ifstream in(routeFile);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return parseDefaultGateway(text.str());
}

}  // namespace qx::portmap
