/*
 * Checks the record list from both sides: exact bytes out of the encoder, then decoder results for
 * input that is short, repeated, unknown or cut off. Encoded output is fed back through
 * decodeParts, and the decoder cases are hand-written bytes, so they do not depend on the encoder.
 */
#include "kit/security/PayloadParts.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace qx {
namespace {

using Parts = std::map<PayloadPart, Bytes>;

TEST(PayloadParts, EncodesTypeLittleEndianLengthAndValue) {
  EXPECT_TRUE(encodeParts({}).empty());
  const std::vector<std::pair<PayloadPart, Bytes>> parts = {
      {PayloadPart::candidates, Bytes(258, 0xcc)},
      {PayloadPart::resume, Bytes{}},
      {PayloadPart::ticket, Bytes{1, 2}},
  };
  const Bytes out = encodeParts(parts);
  ASSERT_EQ(out.size(), 3 + 258 + 3 + 3 + 2u);
  // 258 is 0x0102, so the length bytes are 0x02 then 0x01. The first record fills 3 + 258 = 261
  // bytes, which is where the next check starts.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{1, 0x02, 0x01}));
  EXPECT_EQ(Bytes(out.begin() + 261, out.end()), (Bytes{3, 0, 0, 2, 2, 0, 1, 2}));
  EXPECT_EQ(decodeParts(out), (Parts{{PayloadPart::candidates, Bytes(258, 0xcc)},
                                     {PayloadPart::resume, Bytes{}},
                                     {PayloadPart::ticket, Bytes{1, 2}}}));

  // An over-long value is cut to 65535 bytes and says so.
  const std::vector<std::pair<PayloadPart, Bytes>> huge = {{PayloadPart::ticket, Bytes(70000, 7)}};
  const Bytes cut = encodeParts(huge);
  ASSERT_EQ(cut.size(), 3 + 65535u);
  EXPECT_EQ(cut[1], 0xff);
  EXPECT_EQ(cut[2], 0xff);
  EXPECT_EQ(decodeParts(cut).at(PayloadPart::ticket).size(), 65535u);
}

TEST(PayloadParts, DecodingNeverFails) {
  struct Case {
    const char* what;
    Bytes bytes;
    Parts expected;
  };
  // In the high-byte case the length 0, 1 means 256 with one byte left, so nothing is decoded;
  // reading only the low byte would yield an empty ticket.
  const Case cases[] = {
      {"empty", {}, {}},
      {"two bytes", {3, 0}, {}},
      {"a header with no room for its value", {3, 1, 0}, {}},
      {"the later duplicate wins", {3, 1, 0, 0xaa, 3, 2, 0, 0xbb, 0xcc}, {{PayloadPart::resume, {0xbb, 0xcc}}}},
      {"unknown types are skipped", {7, 2, 0, 9, 9, 0, 1, 0, 5, 2, 1, 0, 6},
       {{PayloadPart::ticket, {6}}}},
      {"a record past the end stops decoding",
       {1, 1, 0, 4, 2, 9, 0, 1, 2, 3, 1, 0, 0xee}, {{PayloadPart::candidates, {4}}}},
      {"a length that needs its high byte", {2, 0, 1, 1}, {}},
      {"a trailing partial header is ignored", {3, 1, 0, 8, 2, 0}, {{PayloadPart::resume, {8}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decodeParts(c.bytes), c.expected);
  }
}

}  // namespace
}  // namespace qx
