#pragma once
// HEVC parameter sets as the decoder takes them: the hvcC record (ISO/IEC 14496-15) built from
// VPS, SPS and PPS, the few SPS fields it needs, and length-prefixed <-> Annex B conversion.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "kit/protocol/Bytes.hpp"

namespace qx::HevcFormat {

enum class FormatError : std::uint8_t {
  missingSet,    // no VPS, SPS or PPS among the sets
  unreadableSps, // the SPS ends early or holds a ue(v) over 32 bits
  setTooLong,    // a set over 65 535 bytes
};

struct SpsInfo {
  std::array<std::uint8_t, 12> profileTierLevel{};  // RBSP bytes 1...12
  std::uint8_t maxSubLayersMinus1 = 0;
  std::uint32_t chromaFormatIdc = 0;
  std::uint32_t bitDepthLumaMinus8 = 0;
  std::uint32_t bitDepthChromaMinus8 = 0;
  std::uint32_t width = 0;   // pic_width_in_luma_samples
  std::uint32_t height = 0;  // pic_height_in_luma_samples
};

// NAL unit type of a NAL (its first byte), nothing for an empty one.
std::optional<std::uint8_t> nalType(ByteView nal);

// The NAL's payload after its 2-byte header with emulation-prevention bytes removed.
Bytes rbsp(ByteView nal);

std::expected<SpsInfo, FormatError> readSps(ByteView spsNal);

// The hvcC record for the sets (each one NAL without a length prefix).
std::expected<Bytes, FormatError> hvcC(std::span<const Bytes> parameterSets);

// True when the body is a non-empty run of NAL units each behind a non-zero 32-bit big-endian
// length that stays inside the body.
bool validNalLengths(ByteView body);

// Length-prefixed body -> Annex B (start code 00 00 00 01 before each NAL). Nothing on bad lengths.
std::optional<Bytes> toAnnexB(ByteView body);
// The NAL units of an Annex B stream, start codes removed.
std::vector<Bytes> splitAnnexB(ByteView stream);
// NAL units -> length-prefixed body.
Bytes lengthPrefixed(std::span<const Bytes> nals);

}  // namespace qx::HevcFormat
