#include "kit/media/FramePayload.hpp"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

namespace qx {
namespace {

Bytes filled(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    b[i] = static_cast<std::uint8_t>(seed + i * 7);
  }
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

TEST(FramePayload, PackLaysOutCountLengthsSetsAndBody) {
  const Bytes a = filled(24, 1), b = filled(42, 2), c = filled(8, 3), body = filled(5, 9);
  const Bytes big = filled(70000, 4);
  struct Case {
    const char* name;
    std::vector<Bytes> sets;
    Bytes body;
    Bytes expected;
  } cases[] = {
      {"nothing", {}, {}, {0}},
      {"body only", {}, body, concat({{0}, body})},
      {"three sets", {a, b, c}, body, concat({{3, 24, 0}, a, {42, 0}, b, {8, 0}, c, body})},
      {"long set cut", {big}, {}, concat({{1, 0xFF, 0xFF}, Bytes(big.begin(), big.begin() + 65535)})},
      {"empty sets", {{}, {}}, {}, {2, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FramePayload::pack(c.sets, c.body), c.expected) << c.name;
  }
}

TEST(FramePayload, PackRefusesMoreThan255Sets) {
  std::vector<Bytes> sets(256, Bytes{1});
  EXPECT_THROW(FramePayload::pack(sets, {}), std::length_error);
  sets.pop_back();
  EXPECT_EQ(FramePayload::pack(sets, {}).size(), 1u + 255u * 3u);
}

TEST(FramePayload, UnpackReadsOrRefuses) {
  using U = FramePayload::Unpacked;
  struct Case {
    const char* name;
    Bytes input;
    std::optional<U> expected;
  } cases[] = {
      {"empty input", {}, std::nullopt},
      {"count only", {0}, U{{}, {}}},
      {"two empty sets", {2, 0, 0, 0, 0}, U{{{}, {}}, {}}},
      {"set overruns", {1, 5, 0, 1, 2, 3}, std::nullopt},
      {"length cut", {1, 5}, std::nullopt},
      {"second length missing", {2, 1, 0, 7}, std::nullopt},
      {"set and body", {1, 2, 0, 7, 8, 9, 10}, U{{{7, 8}}, {9, 10}}},
      {"high length byte", concat({{1, 0x00, 0x01}, filled(256, 5), {1}}), U{{filled(256, 5)}, {1}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FramePayload::unpack(c.input), c.expected) << c.name;
  }
}

TEST(FramePayload, RoundTripOfRandomSetsAndBodies) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<Bytes> sets(rng() % 6);
    for (Bytes& s : sets) {
      s = filled(rng() % (round % 10 == 0 ? 65536 : 300), static_cast<std::uint8_t>(rng()));
    }
    const Bytes body = filled(rng() % 2000, static_cast<std::uint8_t>(rng()));
    const Bytes packed = FramePayload::pack(sets, body);
    auto back = FramePayload::unpack(packed);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->parameterSets, sets);
    EXPECT_EQ(back->body, body);
  }
}

}  // namespace
}  // namespace qx
