/*
 * Turns HEVC parameter sets into the hvcC record and converts NAL units between length-prefixed
 * and Annex B form. For the record, hvcC checks the sets, hands the first SPS to readSps, then
 * writes a 23-byte header followed by the sets grouped by NAL type. readSps strips the
 * emulation-prevention bytes with rbsp before it walks the bits, since bit offsets are only right
 * in the unescaped payload. The conversion functions are independent of that path, and toAnnexB
 * relies on validNalLengths having accepted the body.
 */
#include "kit/media/HevcFormat.hpp"

namespace qx::HevcFormat {
namespace {

// Reads bits most significant first. pos_ counts bits and never passes data_.size() * 8, because
// both ways of advancing check first, so remaining() cannot wrap below zero. The view is not
// owned: the bytes must outlive the reader.
class BitReader {
 public:
  explicit BitReader(ByteView data) : data_(data) {}

  bool skip(std::size_t bits) {
    if (bits > remaining()) {
      failed_ = true;
      return false;
    }
    pos_ += bits;
    return true;
  }

  std::optional<std::uint32_t> bit() {
    if (remaining() < 1) {
      failed_ = true;
      return std::nullopt;
    }
    const std::uint8_t byte = data_[pos_ / 8];
    const std::uint32_t b = (byte >> (7 - pos_ % 8)) & 1u;
    ++pos_;
    return b;
  }

  std::optional<std::uint32_t> bits(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      auto b = bit();
      if (!b) {
        return std::nullopt;
      }
      v = (v << 1) | *b;
    }
    return v;
  }

  // Exp-Golomb; values that need more than 32 bits are refused.
  std::optional<std::uint32_t> ue() {
    int zeros = 0;
    while (true) {
      auto b = bit();
      if (!b) {
        return std::nullopt;
      }
      if (*b == 1) {
        break;
      }
      if (++zeros > 31) {
        failed_ = true;
        return std::nullopt;
      }
    }
    if (zeros == 0) {
      return 0u;
    }
    auto rest = bits(zeros);
    if (!rest) {
      return std::nullopt;
    }
    // With bits 00101, zeros is 2 and the suffix 01 is 1, so the value is 4 - 1 + 1 = 4. The
    // 64-bit one keeps the shift and the sum from overflowing.
    const std::uint64_t value = (std::uint64_t{1} << zeros) - 1 + *rest;
    if (value > 0xFFFFFFFFu) {
      failed_ = true;
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
  }

 private:
  std::size_t remaining() const { return data_.size() * 8 - pos_; }
  ByteView data_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

void put16(Bytes& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

}  // namespace

std::optional<std::uint8_t> nalType(ByteView nal) {
  if (nal.empty()) {
    return std::nullopt;
  }
  // The type is the six bits after the top bit: 0x42 >> 1 is 33, an SPS.
  return static_cast<std::uint8_t>((nal[0] >> 1) & 0x3F);
}

Bytes rbsp(ByteView nal) {
  Bytes out;
  if (nal.size() <= 2) {
    return out;
  }
  out.reserve(nal.size() - 2);
  int zeros = 0;
  for (std::size_t i = 2; i < nal.size(); ++i) {
    const std::uint8_t b = nal[i];
    // A 3 after two zeros is an escape, not data, and is dropped. The count restarts, so 00 00 03
    // 00 00 03 loses both 3s.
    if (zeros >= 2 && b == 0x03) {
      zeros = 0;
      continue;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

std::expected<SpsInfo, FormatError> readSps(ByteView spsNal) {
  const Bytes payload = rbsp(spsNal);
  if (payload.size() < 13) {
    return std::unexpected(FormatError::unreadableSps);
  }
  SpsInfo info;
  info.maxSubLayersMinus1 = static_cast<std::uint8_t>((payload[0] >> 1) & 0x07);
  for (std::size_t i = 0; i < 12; ++i) {
    info.profileTierLevel[i] = payload[1 + i];
  }
  BitReader r(ByteView(payload).subspan(13));
  const int subLayers = info.maxSubLayersMinus1;
  std::array<bool, 8> profilePresent{};
  std::array<bool, 8> levelPresent{};
  for (int i = 0; i < subLayers; ++i) {
    auto p = r.bit();
    auto l = r.bit();
    if (!p || !l) {
      return std::unexpected(FormatError::unreadableSps);
    }
    profilePresent[static_cast<std::size_t>(i)] = *p != 0;
    levelPresent[static_cast<std::size_t>(i)] = *l != 0;
  }
  // The presence flags are padded to eight pairs once there is at least one sub-layer: with 3, six
  // flag bits were read and 2 * 5 = 10 are skipped, 16 in all.
  if (subLayers > 0 && !r.skip(static_cast<std::size_t>(2 * (8 - subLayers)))) {
    return std::unexpected(FormatError::unreadableSps);
  }
  // The flags of all sub-layers come before the first one's data, hence a second loop. 88 bits is
  // a sub-layer's profile part, 8 its level.
  for (int i = 0; i < subLayers; ++i) {
    if (profilePresent[static_cast<std::size_t>(i)] && !r.skip(88)) {
      return std::unexpected(FormatError::unreadableSps);
    }
    if (levelPresent[static_cast<std::size_t>(i)] && !r.skip(8)) {
      return std::unexpected(FormatError::unreadableSps);
    }
  }
  auto spsId = r.ue();
  auto chroma = r.ue();
  if (!spsId || !chroma) {
    return std::unexpected(FormatError::unreadableSps);
  }
  info.chromaFormatIdc = *chroma;
  if (info.chromaFormatIdc > 3) {
    return std::unexpected(FormatError::unreadableSps);  // 4:0:0 to 4:4:4 are all there is
  }
  // 4:4:4 carries one extra flag here; leaving it unread would shift width and the later fields by
  // a bit.
  if (info.chromaFormatIdc == 3 && !r.bit()) {
    return std::unexpected(FormatError::unreadableSps);
  }
  auto width = r.ue();
  auto height = r.ue();
  auto window = r.bit();
  if (!width || !height || !window) {
    return std::unexpected(FormatError::unreadableSps);
  }
  info.width = *width;
  info.height = *height;
  // The four cropping offsets are read only to get past them, so info.width and info.height stay
  // the coded size before cropping.
  if (*window != 0) {
    for (int i = 0; i < 4; ++i) {
      if (!r.ue()) {
        return std::unexpected(FormatError::unreadableSps);
      }
    }
  }
  auto luma = r.ue();
  auto chromaDepth = r.ue();
  if (!luma || !chromaDepth) {
    return std::unexpected(FormatError::unreadableSps);
  }
  if (*luma > 7 || *chromaDepth > 7) {
    return std::unexpected(FormatError::unreadableSps);  // the record holds 3 bits of each
  }
  info.bitDepthLumaMinus8 = *luma;
  info.bitDepthChromaMinus8 = *chromaDepth;
  return info;
}

std::expected<Bytes, FormatError> hvcC(std::span<const Bytes> sets) {
  const Bytes* sps = nullptr;
  bool haveVps = false;
  bool havePps = false;
  for (const Bytes& s : sets) {
    // Each set's length is later written in 16 bits, so a longer one would be cut down. This wins
    // over missingSet, which is judged after the loop.
    if (s.size() > 65535) {
      return std::unexpected(FormatError::setTooLong);
    }
    const auto type = nalType(s);
    if (!type) {
      continue;
    }
    if (*type == 32) {
      haveVps = true;
    } else if (*type == 33 && sps == nullptr) {
      sps = &s;
    } else if (*type == 34) {
      havePps = true;
    }
  }
  if (!haveVps || sps == nullptr || !havePps) {
    return std::unexpected(FormatError::missingSet);
  }
  auto info = readSps(*sps);
  if (!info) {
    return std::unexpected(info.error());
  }
  // Arrays per NAL type in first-appearance order.
  std::vector<std::uint8_t> types;
  for (const Bytes& s : sets) {
    const auto type = nalType(s);
    if (!type) {
      continue;
    }
    bool seen = false;
    for (std::uint8_t t : types) {
      seen = seen || t == *type;
    }
    if (!seen) {
      types.push_back(*type);
    }
  }
  Bytes out;
  out.push_back(1);
  out.insert(out.end(), info->profileTierLevel.begin(), info->profileTierLevel.end());
  out.push_back(0xF0);
  out.push_back(0x00);
  out.push_back(0xFC);
  out.push_back(static_cast<std::uint8_t>(0xFC | (info->chromaFormatIdc & 3)));
  out.push_back(static_cast<std::uint8_t>(0xF8 | (info->bitDepthLumaMinus8 & 7)));
  out.push_back(static_cast<std::uint8_t>(0xF8 | (info->bitDepthChromaMinus8 & 7)));
  out.push_back(0);
  out.push_back(0);
  // The low two bits hold the NAL length size minus one: 3 means the four-byte prefixes that
  // lengthPrefixed writes.
  out.push_back(0x0F);
  out.push_back(static_cast<std::uint8_t>(types.size()));
  for (std::uint8_t t : types) {
    out.push_back(static_cast<std::uint8_t>(0x80 | t));
    std::size_t n = 0;
    for (const Bytes& s : sets) {
      n += nalType(s) == t ? 1 : 0;
    }
    put16(out, n);
    for (const Bytes& s : sets) {
      // An empty set has no type and so matches no t; it is left out of both the count and the
      // data.
      if (nalType(s) == t) {
        put16(out, s.size());
        out.insert(out.end(), s.begin(), s.end());
      }
    }
  }
  return out;
}

bool validNalLengths(ByteView body) {
  if (body.empty()) {
    return false;
  }
  std::size_t pos = 0;
  while (pos < body.size()) {
    if (body.size() - pos < 4) {
      return false;
    }
    const std::size_t n = (static_cast<std::size_t>(body[pos]) << 24) | (static_cast<std::size_t>(body[pos + 1]) << 16) |
                          (static_cast<std::size_t>(body[pos + 2]) << 8) | body[pos + 3];
    pos += 4;
    // Comparing n with what is left, rather than pos + n with the size, cannot overflow. n may
    // equal the rest, which ends the loop exactly at the end.
    if (n == 0 || n > body.size() - pos) {
      return false;
    }
    pos += n;
  }
  return true;
}

std::optional<Bytes> toAnnexB(ByteView body) {
  if (!validNalLengths(body)) {
    return std::nullopt;
  }
  Bytes out;
  // Each four-byte length becomes a four-byte start code, so the output is exactly as long as the
  // body.
  out.reserve(body.size());
  std::size_t pos = 0;
  while (pos < body.size()) {
    const std::size_t n = (static_cast<std::size_t>(body[pos]) << 24) | (static_cast<std::size_t>(body[pos + 1]) << 16) |
                          (static_cast<std::size_t>(body[pos + 2]) << 8) | body[pos + 3];
    pos += 4;
    const std::uint8_t startCode[4] = {0, 0, 0, 1};
    out.insert(out.end(), startCode, startCode + 4);
    out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(pos),
               body.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  }
  return out;
}

std::vector<Bytes> splitAnnexB(ByteView s) {
  std::vector<Bytes> nals;
  std::size_t i = 0;
  std::optional<std::size_t> start;
  auto finish = [&](std::size_t end) {
    if (start && end > *start) {
      // Trailing zero bytes before the next start code belong to no NAL.
      std::size_t e = end;
      // This also removes the leading zero of a four-byte start code, since the scan matches only
      // its last three bytes.
      while (e > *start && s[e - 1] == 0) {
        --e;
      }
      if (e > *start) {
        nals.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(*start), s.begin() + static_cast<std::ptrdiff_t>(e));
      }
    }
  };
  while (i + 3 <= s.size()) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      finish(i);
      i += 3;
      start = i;
      continue;
    }
    ++i;
  }
  finish(s.size());
  return nals;
}

Bytes lengthPrefixed(std::span<const Bytes> nals) {
  Bytes out;
  for (const Bytes& n : nals) {
    const std::size_t size = n.size();
    out.push_back(static_cast<std::uint8_t>(size >> 24));
    out.push_back(static_cast<std::uint8_t>(size >> 16));
    out.push_back(static_cast<std::uint8_t>(size >> 8));
    out.push_back(static_cast<std::uint8_t>(size));
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

}  // namespace qx::HevcFormat
