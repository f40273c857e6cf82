#pragma once
// Why a video encoder could not be made.
#include <cstdint>

namespace qx {

struct VideoError {
  enum class Kind : std::uint8_t {
    encoder,  // status: the failing encoder call's non-zero result, -1 when no encoder opened
  };

  Kind kind = Kind::encoder;
  std::int32_t status = 0;

  static constexpr VideoError encoder(std::int32_t status) { return {Kind::encoder, status}; }

  friend constexpr bool operator==(const VideoError&, const VideoError&) = default;
};

}  // namespace qx
