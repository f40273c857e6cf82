#include "host/core/HostModel.hpp"

#include <gtest/gtest.h>

#include "host/core/fakes/HostModelFixture.hpp"

namespace qx {
namespace {

using Property = HostModel::Property;

TEST(HostModelStart, StartsTheServiceAndMirrorsItsEvents) {
  HostModelFixture f;
  auto& s = f.service();
  EXPECT_TRUE(s.started());
  EXPECT_TRUE(s.eventsStarted());
  f.send(HostService::Ready{4242});
  EXPECT_TRUE(f.model().listening());
  EXPECT_EQ(f.notified(Property::listening), 1U);
}

}  // namespace
}  // namespace qx
