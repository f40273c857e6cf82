// The controller's small records: the TXT version, endpoints, host info and pairing errors.
#include <gtest/gtest.h>

#include "kit/controller/DiscoveredMac.hpp"
#include "kit/controller/Endpoint.hpp"
#include "kit/controller/HostInfo.hpp"
#include "kit/controller/PairingError.hpp"
#include "kit/controller/TxtVersion.hpp"

namespace qx {
namespace {

TEST(TxtVersion, ReadsOnlyAPlainDecimalWithinSixtyFourBits) {
  const struct {
    const char* text;
    std::optional<std::int64_t> version;
  } cases[] = {
      {"1", 1},
      {"+1", 1},
      {"-3", -3},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"1.0", std::nullopt},
      {"one", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"+-1", std::nullopt},
      {"\xD9\xA1", std::nullopt},  // a non-ASCII digit
  };
  for (const auto& c : cases) EXPECT_EQ(parseTxtVersion(c.text), c.version) << c.text;
}

TEST(Endpoint, TheKindIsPartOfItsIdentity) {
  auto stored = Endpoint::hostPort("192.168.1.20:5000");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->address(), (Net::HostPort{"192.168.1.20", 5000}));
  const Endpoint browsed = Endpoint::browsed("Studio", "_qxremote._udp", "local", {"192.168.1.20", 5000});
  EXPECT_NE(*stored, browsed);
  EXPECT_EQ(browsed, Endpoint::browsed("Studio", "_qxremote._udp", "local", {"192.168.1.20", 5000}));
  EXPECT_NE(browsed, Endpoint::browsed("Attic", "_qxremote._udp", "local", {"192.168.1.20", 5000}));
  auto v6 = Endpoint::hostPort("[fe80::1%eth0]:5000");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->address().host, "fe80::1%eth0");
  EXPECT_FALSE(Endpoint::hostPort("no-port").has_value());
  EXPECT_FALSE(Endpoint::hostPort("host:0").has_value());
}

TEST(HostInfo, EqualOnlyWhenEveryFieldIs) {
  const HostInfo a{{DisplayInfo{1, "Main", 640, 360}}, 1, Quality::balanced, false};
  HostInfo b = a;
  EXPECT_EQ(a, b);
  b.sharpText = true;
  EXPECT_NE(a, b);
  b = a;
  b.displays.push_back(DisplayInfo{2, "Side", 320, 200});
  EXPECT_NE(a, b);
  EXPECT_EQ(HostInfo::from(Displays{1, a.displays, Quality::balanced, false}), a);
  EXPECT_NE((DiscoveredMac{"a", "Studio", 1}), (DiscoveredMac{"a", "Studio", std::nullopt}));
}

TEST(PairingError, NumberedAndNamed) {
  const std::pair<PairingError, const char*> cases[] = {{PairingError::macNotFound, "macNotFound"},
                                                        {PairingError::noReply, "noReply"},
                                                        {PairingError::denied, "denied"},
                                                        {PairingError::versionMismatch, "versionMismatch"},
                                                        {PairingError::cancelled, "cancelled"}};
  int n = 0;
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(static_cast<int>(error), n++);
    EXPECT_EQ(name(error), text);
  }
  EXPECT_EQ(std::hash<PairingError>{}(PairingError::denied), std::hash<PairingError>{}(PairingError::denied));
}

}  // namespace
}  // namespace qx
