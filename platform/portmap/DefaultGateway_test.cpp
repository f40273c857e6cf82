/*
 * Feeds hand-written route tables to the parser and compares the address found, then checks that
 * paths which cannot be read as a file give nothing.
 */
#include "platform/portmap/DefaultGateway.hpp"

#include <bit>
#include <string>

#include <gtest/gtest.h>

namespace qx::portmap {
namespace {
using Address = std::array<std::uint8_t, 4>;

// Keeps the kernel's uneven spacing, a blank after Gateway and two tabs after Mask, though the
// parser discards this line whatever it holds.
const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// Builds one line in the kernel's column order. Only the columns the parser looks at are
// parameters; the rest are 0.
std::string row(const char* iface, const char* dest, const char* gw, const char* flags, const char* metric,
                const char* mask) {
  return std::string(iface) + "\t" + dest + "\t" + gw + "\t" + flags + "\t0\t0\t" + metric + "\t" + mask +
         "\t0\t0\t0\n";
}

TEST(DefaultGateway, ParsesTheKernelRouteTable) {
  static_assert(std::endian::native == std::endian::little, "the fixed texts below are little-endian");
  struct Case {
    const char* what;
    std::string text;
    std::optional<Address> gateway;
  } cases[] = {
      {"one default route", header + row("eth0", "00000000", "0101A8C0", "0003", "100", "00000000"),
       Address{192, 168, 1, 1}},
      {"subnet routes are not defaults",
       header + row("eth0", "0001A8C0", "00000000", "0001", "100", "00FFFFFF") +
           row("eth0", "00000000", "FE01A8C0", "0003", "100", "00000000"),
       Address{192, 168, 1, 254}},
      {"lowest metric wins",
       header + row("wlan0", "00000000", "0100000A", "0003", "600", "00000000") +
           row("eth0", "00000000", "0101A8C0", "0003", "100", "00000000") +
           row("eth1", "00000000", "0102A8C0", "0003", "300", "00000000"),
       Address{192, 168, 1, 1}},
      {"route that is down", header + row("eth0", "00000000", "0101A8C0", "0002", "100", "00000000"), std::nullopt},
      {"default without a gateway flag", header + row("eth0", "00000000", "00000000", "0001", "0", "00000000"),
       std::nullopt},
      {"extra flags are fine", header + row("eth0", "00000000", "0101A8C0", "0013", "0", "00000000"),
       Address{192, 168, 1, 1}},
      {"mask not zero", header + row("eth0", "00000000", "0101A8C0", "0003", "0", "000000FF"), std::nullopt},
      {"no header skipped: first line is the header", row("eth0", "00000000", "0101A8C0", "0003", "0", "00000000"),
       std::nullopt},
      {"garbage columns", header + row("eth0", "0000000G", "0101A8C0", "0003", "0", "00000000") +
                              row("eth0", "00000000", "0101A8C", "0003", "0", "00000000") +
                              row("eth0", "00000000", "0101A8C0", "0003", "-1", "00000000"),
       std::nullopt},
      {"short line", header + "eth0\t00000000\t0101A8C0\n", std::nullopt},
      {"header only", header, std::nullopt},
      {"empty", "", std::nullopt},
  };
  // The case name is printed on failure, since the loop would otherwise not tell which table was
  // wrong.
  for (const auto& c : cases) EXPECT_EQ(parseDefaultGateway(c.text), c.gateway) << c.what;
}

TEST(DefaultGateway, UnreadableFileGivesNothing) {
  EXPECT_FALSE(defaultGateway("/nonexistent/route"));
  // A directory exists but has no text to read, so it must end like a missing file.
  EXPECT_FALSE(defaultGateway("/"));
}

}  // namespace
}  // namespace qx::portmap
