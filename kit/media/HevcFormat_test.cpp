/*
 * Checks the HEVC helpers, mostly against SPS units built bit by bit, so that the expected fields
 * are known from the input. BitWriter mirrors the reader in HevcFormat.cpp: it packs bits, then
 * nal() adds the header and the escapes that rbsp must remove. makeSps writes the fields in the
 * order readSps consumes them, and the two must change together. The other tests check the
 * record's byte layout, the errors for refused input, headers from a real encoder session, and the
 * NAL conversions, including a round trip.
 */
#include "kit/media/HevcFormat.hpp"

#include <gtest/gtest.h>

#include "platform/video/HevcEncoderSession.hpp"

namespace qx {
namespace {

using HevcFormat::FormatError;

// Writes RBSP bits and wraps them as a NAL with emulation-prevention bytes.
class BitWriter {
 public:
  void bits(std::uint64_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      bit(static_cast<int>((value >> i) & 1));
    }
  }
  void bit(int b) {
    // used_ is the number of bits taken in the last byte; 0 means a new byte is needed, both at
    // the start and after eight bits.
    if (used_ == 0) {
      bytes_.push_back(0);
    }
    if (b != 0) {
      bytes_.back() |= static_cast<std::uint8_t>(0x80 >> used_);
    }
    used_ = (used_ + 1) % 8;
  }
  // Writes v + 1 in binary behind as many zeros as it has bits after its leading one. For v = 4, x
  // is 5 (101), len is 2 and the output is 00101.
  void ue(std::uint64_t v) {
    const std::uint64_t x = v + 1;
    int len = 0;
    while ((x >> len) > 1) {
      ++len;
    }
    bits(0, len);
    bits(x, len + 1);
  }
  // A one bit, then zeros up to the byte boundary, so the last payload byte is never zero.
  void trailing() {
    bit(1);
    while (used_ != 0) {
      bit(0);
    }
  }
  Bytes nal(std::uint8_t type) const {
    Bytes out = {static_cast<std::uint8_t>(type << 1), 0x01};
    int zeros = 0;
    for (std::uint8_t b : bytes_) {
      // After two zeros a byte from 0 to 3 needs a 3 in front, or the payload could hold a start
      // code or a false escape. The zero count restarts after the inserted byte, as it does in
      // rbsp.
      if (zeros >= 2 && b <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  Bytes bytes_;
  int used_ = 0;
};

struct SpsFields {
  int maxSubLayersMinus1 = 0;
  std::uint32_t compat = 0x60000000;  // 0 puts an emulation-prevention byte in the first bytes
  std::uint32_t chroma = 1;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  bool window = false;
  std::uint32_t lumaMinus8 = 0;
  std::uint32_t chromaMinus8 = 0;
};

Bytes makeSps(const SpsFields& f) {
  BitWriter w;
  w.bits(0, 4);
  w.bits(static_cast<std::uint64_t>(f.maxSubLayersMinus1), 3);
  w.bit(1);
  w.bits(0x01, 8);  // profile space, tier, Main
  w.bits(f.compat, 32);
  w.bits(0x900000000000ull, 48);
  w.bits(93, 8);  // level 3.1
  // Every sub-layer has a profile and only the odd ones a level, so readSps has to skip 88 bits
  // for one and 96 for the next.
  for (int i = 0; i < f.maxSubLayersMinus1; ++i) {
    w.bit(1);  // profile present
    w.bit(i % 2);
  }
  if (f.maxSubLayersMinus1 > 0) {
    w.bits(0, 2 * (8 - f.maxSubLayersMinus1));
  }
  for (int i = 0; i < f.maxSubLayersMinus1; ++i) {
    w.bits(0x0123456789AAull, 44);
    w.bits(0x0FEDCBA98765ull, 44);
    if (i % 2 == 1) {
      w.bits(0x5A, 8);
    }
  }
  w.ue(0);
  w.ue(f.chroma);
  // The separate colour plane flag exists only for chroma format 3; for the other formats readSps
  // expects no bit here.
  if (f.chroma == 3) {
    w.bit(0);
  }
  w.ue(f.width);
  w.ue(f.height);
  w.bit(f.window ? 1 : 0);
  if (f.window) {
    // Two of the offsets are nonzero, yet the test expects width and height unchanged, since
    // readSps does not apply the cropping.
    w.ue(0);
    w.ue(4);
    w.ue(0);
    w.ue(4);
  }
  w.ue(f.lumaMinus8);
  w.ue(f.chromaMinus8);
  w.ue(4);  // log2_max_pic_order_cnt_lsb_minus4, so there is more after the fields read
  w.trailing();
  return w.nal(33);
}

const Bytes vps = {0x40, 0x01, 0x0C, 0x01};
const Bytes pps = {0x44, 0x01, 0xC1, 0x72};

TEST(HevcFormat, ReadsSpsFieldsPastSubLayersAndEscapes) {
  struct Case {
    const char* name;
    SpsFields f;
  } cases[] = {
      {"plain 4:2:0", {}},
      {"4:4:4 with window", {0, 0x60000000, 3, 1728, 1118, true, 0, 0}},
      {"three sub-layers", {3, 0x60000000, 1, 640, 480, false, 0, 0}},
      {"seven sub-layers, 10 bit", {7, 0x60000000, 2, 64, 64, false, 2, 2}},
      {"escape in the profile bytes", {0, 0, 1, 1280, 720, false, 0, 0}},
      {"escape and sub-layers", {2, 0, 3, 96, 128, true, 1, 0}},
  };
  for (const Case& c : cases) {
    const Bytes sps = makeSps(c.f);
    auto info = HevcFormat::readSps(sps);
    ASSERT_TRUE(info.has_value()) << c.name;
    EXPECT_EQ(info->maxSubLayersMinus1, c.f.maxSubLayersMinus1) << c.name;
    EXPECT_EQ(info->chromaFormatIdc, c.f.chroma) << c.name;
    EXPECT_EQ(info->width, c.f.width) << c.name;
    EXPECT_EQ(info->height, c.f.height) << c.name;
    EXPECT_EQ(info->bitDepthLumaMinus8, c.f.lumaMinus8) << c.name;
    EXPECT_EQ(info->bitDepthChromaMinus8, c.f.chromaMinus8) << c.name;
    EXPECT_EQ(info->profileTierLevel[0], 0x01) << c.name;
    EXPECT_EQ(info->profileTierLevel[1], static_cast<std::uint8_t>(c.f.compat >> 24)) << c.name;
    // The level is the last of the 12 bytes, so an escape left in place before it would push it
    // out of position.
    EXPECT_EQ(info->profileTierLevel[11], 93) << c.name;

    const Bytes sets[] = {vps, sps, pps};
    auto record = HevcFormat::hvcC(sets);
    ASSERT_TRUE(record.has_value()) << c.name;
    // Offset 16 is 1 version byte, 12 profile bytes and the 3 fixed bytes F0 00 FC; the two depths
    // follow at 17 and 18.
    EXPECT_EQ((*record)[16], 0xFC | c.f.chroma) << c.name;
    EXPECT_EQ((*record)[17], 0xF8 | c.f.lumaMinus8) << c.name;
    EXPECT_EQ(Bytes(record->begin() + 1, record->begin() + 13),
              Bytes(info->profileTierLevel.begin(), info->profileTierLevel.end()))
        << c.name;
  }
  // The escaped SPS really carries an emulation-prevention byte where the reader must skip it.
  const Bytes escaped = makeSps({0, 0, 1, 1280, 720, false, 0, 0});
  EXPECT_EQ(Bytes(escaped.begin() + 4, escaped.begin() + 7), (Bytes{0x00, 0x00, 0x03}));
}

TEST(HevcFormat, RecordLayout) {
  const Bytes sps = makeSps({});
  const Bytes sei = {0x4E, 0x01, 0x05};
  // The second PPS stands after the SEI, yet must land in the PPS array: arrays follow the first
  // appearance of each type, here 32, 33, 34, 39.
  const Bytes sets[] = {vps, sps, pps, sei, pps};
  auto record = HevcFormat::hvcC(sets);
  ASSERT_TRUE(record.has_value());
  const Bytes& r = *record;
  EXPECT_EQ(r[0], 1);
  EXPECT_EQ(Bytes(r.begin() + 13, r.begin() + 23),
            (Bytes{0xF0, 0x00, 0xFC, 0xFD, 0xF8, 0xF8, 0x00, 0x00, 0x0F, 4}));
  std::size_t pos = 23;
  const struct {
    std::uint8_t type;
    std::vector<Bytes> nals;
  } arrays[] = {{32, {vps}}, {33, {sps}}, {34, {pps, pps}}, {39, {sei}}};
  for (const auto& a : arrays) {
    ASSERT_LT(pos + 3, r.size());
    EXPECT_EQ(r[pos], 0x80 | a.type);
    EXPECT_EQ((r[pos + 1] << 8) | r[pos + 2], static_cast<int>(a.nals.size()));
    pos += 3;
    for (const Bytes& n : a.nals) {
      EXPECT_EQ(static_cast<std::size_t>((r[pos] << 8) | r[pos + 1]), n.size());
      EXPECT_EQ(Bytes(r.begin() + static_cast<std::ptrdiff_t>(pos + 2),
                      r.begin() + static_cast<std::ptrdiff_t>(pos + 2 + n.size())),
                n);
      pos += 2 + n.size();
    }
  }
  EXPECT_EQ(pos, r.size());
}

TEST(HevcFormat, RefusesMissingCutAndOversizedSets) {
  const Bytes sps = makeSps({});
  Bytes cutSps(sps.begin(), sps.begin() + 15);
  Bytes shortSps(sps.begin(), sps.begin() + 10);
  // 33 zero bits before the first one: a ue(v) beyond 32 bits.
  BitWriter w;
  w.bits(0x01, 8);
  w.bits(0x01, 8);
  w.bits(0x60000000, 32);
  w.bits(0x900000000000ull, 48);
  w.bits(93, 8);
  // The 13 bytes before this pass the size check in readSps, so these zeros are read as the SPS
  // id's ue, which gives up at the 32nd zero.
  w.bits(0, 33);
  w.bits(0xFF, 8);
  const Bytes wideUe = w.nal(33);
  // One byte over the limit, with the VPS type in its first byte, so the sets are otherwise
  // complete and only the length can be refused.
  Bytes huge(65536, 0x11);
  huge[0] = 0x40;
  SpsFields badChroma, deepLuma, deepChroma;
  badChroma.chroma = 4;
  deepLuma.lumaMinus8 = 8;
  deepChroma.chromaMinus8 = 9;
  struct Case {
    const char* name;
    std::vector<Bytes> sets;
    FormatError error;
  } cases[] = {
      {"nothing", {}, FormatError::missingSet},
      {"no VPS", {sps, pps}, FormatError::missingSet},
      {"no SPS", {vps, pps}, FormatError::missingSet},
      {"no PPS", {vps, sps}, FormatError::missingSet},
      {"empty sets only", {{}, {}}, FormatError::missingSet},
      {"SPS cut in the profile", {vps, shortSps, pps}, FormatError::unreadableSps},
      {"SPS cut after the profile", {vps, cutSps, pps}, FormatError::unreadableSps},
      {"SPS with a 33-bit ue", {vps, wideUe, pps}, FormatError::unreadableSps},
      {"SPS with chroma format 4", {vps, makeSps(badChroma), pps}, FormatError::unreadableSps},
      {"SPS with a luma depth the record cannot hold", {vps, makeSps(deepLuma), pps},
       FormatError::unreadableSps},
      {"SPS with a chroma depth the record cannot hold", {vps, makeSps(deepChroma), pps},
       FormatError::unreadableSps},
      {"set over 65535", {huge, sps, pps}, FormatError::setTooLong},
  };
  for (const Case& c : cases) {
    auto r = HevcFormat::hvcC(c.sets);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(HevcFormat, RealEncoderHeaders) {
  for (bool chroma444 : {false, true}) {
    auto session = HevcEncoderSession::open({64, 64, 30, 1'000'000, chroma444});
    ASSERT_TRUE(session.has_value());
    const auto& raw = (*session)->parameterSets();
    std::vector<Bytes> sets(raw.begin(), raw.end());
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(HevcFormat::nalType(sets[0]), 32);
    EXPECT_EQ(HevcFormat::nalType(sets[1]), 33);
    EXPECT_EQ(HevcFormat::nalType(sets[2]), 34);
    auto info = HevcFormat::readSps(sets[1]);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->width, 64u);
    EXPECT_EQ(info->height, 64u);
    auto record = HevcFormat::hvcC(sets);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ((*record)[16] & 3, chroma444 ? 3 : 1);
    EXPECT_EQ((*record)[22], 3);
  }
}

TEST(HevcFormat, NalLengthsAndAnnexB) {
  struct Case {
    const char* name;
    Bytes body;
    bool valid;
  } cases[] = {
      {"empty", {}, false},
      {"one NAL", {0, 0, 0, 2, 0x26, 0x01}, true},
      {"two NALs", {0, 0, 0, 1, 0x4E, 0, 0, 0, 2, 0x02, 0x01}, true},
      {"zero length", {0, 0, 0, 0, 0, 0, 0, 1, 0x26}, false},
      {"three bytes left", {0, 0, 0, 1, 0x26, 0, 0, 0}, false},
      {"length past the end", {0, 0, 0, 5, 0x26, 0x01}, false},
      {"huge length", {0xFF, 0xFF, 0xFF, 0xFF, 0x26}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HevcFormat::validNalLengths(c.body), c.valid) << c.name;
    auto annexB = HevcFormat::toAnnexB(c.body);
    EXPECT_EQ(annexB.has_value(), c.valid) << c.name;
    if (annexB) {
      const auto nals = HevcFormat::splitAnnexB(*annexB);
      // The round trip gives back the same bytes because no NAL here ends in a zero, which
      // splitAnnexB would cut off as padding.
      EXPECT_EQ(HevcFormat::lengthPrefixed(nals), c.body) << c.name;
    }
  }
  // Three-byte start codes and zero padding between NALs.
  const Bytes stream = {0, 0, 1, 0x40, 0x01, 0, 0, 0, 0, 1, 0x42, 0x01, 0x7F};
  const auto nals = HevcFormat::splitAnnexB(stream);
  ASSERT_EQ(nals.size(), 2u);
  EXPECT_EQ(nals[0], (Bytes{0x40, 0x01}));
  EXPECT_EQ(nals[1], (Bytes{0x42, 0x01, 0x7F}));
}

TEST(HevcFormat, RbspDropsEscapesOnly) {
  // The last 3 follows a single zero after a dropped escape, so it is data and stays.
  EXPECT_EQ(HevcFormat::rbsp(Bytes{0x42, 0x01, 0, 0, 3, 1, 0, 0, 3, 0, 3}), (Bytes{0, 0, 1, 0, 0, 0, 3}));
  // The 3 after one zero stays; the final one follows two zeros and is dropped even with nothing
  // after it.
  EXPECT_EQ(HevcFormat::rbsp(Bytes{0x42, 0x01, 0, 3, 0, 0, 3}), (Bytes{0, 3, 0, 0}));
}

}  // namespace
}  // namespace qx
