/*
 * These tests fix the numbers and names that State.hpp promises: the bits of MacState, the raw
 * values of Quality, the positions of variant cases and the protocol constants. Changing one of
 * them in the header should fail here.
 */
#include "kit/protocol/State.hpp"

#include <gtest/gtest.h>

namespace qx {
namespace {

TEST(MacStateSet, BitsAndUnnamedBits) {
  // 0x35 is 1 + 4 + 16 + 32, so four named bits are set while 2 and 8 stay clear.
  const MacState s(std::uint8_t{0x35});
  EXPECT_TRUE(s.contains(MacState::paused));
  EXPECT_TRUE(s.contains(MacState::waitingForYes));
  EXPECT_TRUE(s.contains(MacState::locked));
  EXPECT_TRUE(s.contains(MacState::displayAsleep));
  EXPECT_FALSE(s.contains(MacState::needsAccessibility));
  EXPECT_FALSE(s.contains(MacState::captureFailed));
  // The list form joins its members: 2 + 8 = 10.
  EXPECT_EQ((MacState{MacState::needsAccessibility, MacState::captureFailed}).rawValue, 10);
  EXPECT_EQ((s - MacState::paused).rawValue, 0x34);
  EXPECT_EQ(MacState(std::uint8_t{0xC0}).rawValue, 0xC0);
}

TEST(QualityEnum, RawValuesAndNames) {
  EXPECT_EQ(fromRaw<Quality>(0), Quality::fluid);
  EXPECT_EQ(fromRaw<Quality>(2), Quality::sharpText);
  EXPECT_EQ(fromRaw<Quality>(3), std::nullopt);
  // The array must list the cases in raw value order, so that an index equals the raw value.
  for (std::size_t i = 0; i < allQualities.size(); ++i) EXPECT_EQ(static_cast<std::size_t>(allQualities[i]), i);
  EXPECT_EQ(name(Quality::balanced), "balanced");
  EXPECT_EQ(name(Quality::sharpText), "sharpText");
}

TEST(StatusValues, EqualityComparesCaseAndPayload) {
  EXPECT_EQ(ConnectionStatus(status::Connected{"Desk", 12.5}), ConnectionStatus(status::Connected{"Desk", 12.5}));
  EXPECT_NE(ConnectionStatus(status::Connected{"Desk", 12.5}), ConnectionStatus(status::Connected{"Desk", 13}));
  // The names match, so the differing case alone must make these unequal.
  EXPECT_NE(ConnectionStatus(status::Connecting{"Desk"}), ConnectionStatus(status::Connected{"Desk", 0}));
  // A known host version of 2 differs from an absent one.
  EXPECT_NE(ConnectionStatus(status::VersionMismatch{2}), ConnectionStatus(status::VersionMismatch{}));
  EXPECT_EQ(ConnectionStatus(status::AwayRefused{refusal::Busy{30}}),
            ConnectionStatus(status::AwayRefused{refusal::Busy{30}}));
  EXPECT_NE(AwayRefusal(refusal::Busy{30}), AwayRefusal(refusal::Busy{31}));
  EXPECT_NE(AwayRefusal(refusal::NotUnlocked{}), AwayRefusal(refusal::RelayLimit{}));
  EXPECT_EQ(ConnectionStatus(status::EndedByHost{}).index(), 8u);
}

TEST(SharedConstants, ProtocolNames) {
  EXPECT_EQ(QX::version, 1);
  EXPECT_EQ(QX::name, "QX remote");
  EXPECT_EQ(QX::serviceType, "_qxremote._udp");
  EXPECT_EQ(name(Route::relay), "relay");
}

}  // namespace
}  // namespace qx
