#include "platform/portmap/NatPmpMessage.hpp"

#include <gtest/gtest.h>

namespace qx::portmap {
namespace {
using B = std::vector<std::uint8_t>;

TEST(NatPmpMessage, RequestsAreBigEndian) {
  EXPECT_EQ(externalAddressRequest(), (B{0, 0}));
  EXPECT_EQ(mappingRequest(5000, 5000, 7200), (B{0, 1, 0, 0, 0x13, 0x88, 0x13, 0x88, 0, 0, 0x1C, 0x20}));
  EXPECT_EQ(mappingRequest(0xABCD, 0, 0), (B{0, 1, 0, 0, 0xAB, 0xCD, 0, 0, 0, 0, 0, 0}));
}

TEST(NatPmpMessage, DecoderTakesOnlyExactAnswers) {
  const B external{0, 128, 0, 0, 0, 0, 0x12, 0x34, 203, 0, 113, 7};
  const B mapping{0, 129, 0, 2, 0, 0, 0, 9, 0x13, 0x88, 0x13, 0x89, 0, 0, 0x0E, 0x10};
  auto with = [](B b, std::size_t at, std::uint8_t v) {
    b[at] = v;
    return b;
  };
  auto plus = [](B b) {
    b.push_back(0);
    return b;
  };
  struct Case {
    const char* what;
    B bytes;
    std::optional<Response> expected;
  } cases[] = {
      {"external address", external, ExternalAddressResponse{0, 0x1234, {203, 0, 113, 7}}},
      {"mapping with result 2", mapping, MappingResponse{2, 9, 5000, 5001, 3600}},
      {"version 1", with(external, 0, 1), std::nullopt},
      {"a request echoed", B{0, 0}, std::nullopt},
      {"TCP mapping answer", with(mapping, 1, 130), std::nullopt},
      {"opcode 128 with 16 bytes", with(mapping, 1, 128), std::nullopt},
      {"opcode 129 with 12 bytes", with(external, 1, 129), std::nullopt},
      {"trailing byte", plus(external), std::nullopt},
      {"cut short", B(mapping.begin(), mapping.end() - 1), std::nullopt},
      {"empty", B{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeResponse(c.bytes), c.expected) << c.what;
  EXPECT_EQ(encode(std::get<ExternalAddressResponse>(*decodeResponse(external))), external);
  EXPECT_EQ(encode(std::get<MappingResponse>(*decodeResponse(mapping))), mapping);
}

}  // namespace
}  // namespace qx::portmap
