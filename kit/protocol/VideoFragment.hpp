#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kit/protocol/Bytes.hpp"
#include "kit/protocol/SharedBytes.hpp"

namespace qx {

// One piece of an encoded frame, sized to fit a single `video` packet.
struct VideoFragment {
  std::uint32_t frameID = 0;
  std::uint16_t index = 0;
  std::uint16_t count = 0;
  bool keyframe = false;
  std::uint64_t captureNs = 0;
  SharedBytes payload;  // fragments of one split share the frame's copy

  bool operator==(const VideoFragment&) const = default;
};

// A whole encoded frame, joined again from its fragments.
struct AssembledFrame {
  std::uint32_t frameID = 0;
  bool keyframe = false;
  std::uint64_t captureNs = 0;
  Bytes data;

  bool operator==(const AssembledFrame&) const = default;
};

// Stateless splitter of encoded frames into fragments.
namespace Packetizer {

inline constexpr std::size_t maxPayload = 1100;
inline constexpr std::size_t maxFragments = 4096;

// Fragments in index order; never empty. Bytes beyond maxPayload * maxFragments are not carried.
// The carried bytes are copied once; every fragment's payload is a slice of that copy.
std::vector<VideoFragment> split(std::uint32_t frameID, bool keyframe, std::uint64_t captureNs,
                                 ByteView data);
// The same without the copy: the fragments share the frame's own buffer.
std::vector<VideoFragment> split(std::uint32_t frameID, bool keyframe, std::uint64_t captureNs, Bytes&& data);

}  // namespace Packetizer
}  // namespace qx
