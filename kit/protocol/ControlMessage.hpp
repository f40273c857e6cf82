#pragma once
// The small requests and reports that steer a session, carried by `control` packets.
#include <array>
#include <cstdint>
#include <type_traits>
#include <variant>
#include <vector>

#include "kit/protocol/Bytes.hpp"
#include "kit/protocol/PeerAddress.hpp"
#include "kit/protocol/State.hpp"

namespace qx {

// The controller's fragment counters and queueing delay, for the host's rate control.
struct ReceiverReport {
  std::uint32_t received = 0;
  std::uint32_t missing = 0;
  std::uint16_t queueMs = 0;
  friend bool operator==(const ReceiverReport&, const ReceiverReport&) = default;
};

// Fragment indices of one frame to send again.
struct Nack {
  std::uint32_t frameID = 0;
  std::vector<std::uint16_t> missing;
  friend bool operator==(const Nack&, const Nack&) = default;
};

struct SelectDisplay {
  std::uint32_t id = 0;
  friend bool operator==(const SelectDisplay&, const SelectDisplay&) = default;
};

// The display list with the host's current choices.
struct Displays {
  std::uint32_t current = 0;
  std::vector<DisplayInfo> all;
  Quality quality = Quality::balanced;
  bool sharpText = false;
  friend bool operator==(const Displays&, const Displays&) = default;
};

// One piece of a clipboard transfer.
struct ClipPiece {
  std::uint32_t id = 0;
  std::uint16_t index = 0;
  std::uint16_t count = 1;
  Bytes bytes;
  friend bool operator==(const ClipPiece&, const ClipPiece&) = default;
};

struct ClipAck {
  std::uint32_t id = 0;
  friend bool operator==(const ClipAck&, const ClipAck&) = default;
};

// The session's resume secret; always 32 bytes.
struct Resume {
  Bytes secret;
  friend bool operator==(const Resume&, const Resume&) = default;
};

struct KeyframeRequest {
  friend bool operator==(const KeyframeRequest&, const KeyframeRequest&) = default;
};

struct ClipRequest {
  friend bool operator==(const ClipRequest&, const ClipRequest&) = default;
};

// index() is the case position; the wire tag does not follow it (see controlTag).
// PeerAddress is the relay address case.
using ControlMessage = std::variant<ReceiverReport, Nack, Quality, SelectDisplay, Displays, ClipPiece, ClipAck,
                                    PeerAddress, Resume, KeyframeRequest, ClipRequest>;

static_assert(std::variant_size_v<ControlMessage> == 11);
static_assert(std::is_same_v<std::variant_alternative_t<0, ControlMessage>, ReceiverReport>);
static_assert(std::is_same_v<std::variant_alternative_t<1, ControlMessage>, Nack>);
static_assert(std::is_same_v<std::variant_alternative_t<2, ControlMessage>, Quality>);
static_assert(std::is_same_v<std::variant_alternative_t<3, ControlMessage>, SelectDisplay>);
static_assert(std::is_same_v<std::variant_alternative_t<4, ControlMessage>, Displays>);
static_assert(std::is_same_v<std::variant_alternative_t<5, ControlMessage>, ClipPiece>);
static_assert(std::is_same_v<std::variant_alternative_t<6, ControlMessage>, ClipAck>);
static_assert(std::is_same_v<std::variant_alternative_t<7, ControlMessage>, PeerAddress>);
static_assert(std::is_same_v<std::variant_alternative_t<8, ControlMessage>, Resume>);
static_assert(std::is_same_v<std::variant_alternative_t<9, ControlMessage>, KeyframeRequest>);
static_assert(std::is_same_v<std::variant_alternative_t<10, ControlMessage>, ClipRequest>);

// Wire tag of each case position.
inline constexpr std::array<std::uint8_t, 11> controlTags{2, 3, 4, 5, 6, 7, 8, 10, 11, 1, 9};

constexpr std::uint8_t controlTag(const ControlMessage& m) { return controlTags[m.index()]; }

}  // namespace qx
