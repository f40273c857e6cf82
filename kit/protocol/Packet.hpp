#pragma once
// Every protocol datagram carries exactly one Packet; its type byte is the case position + 1.
#include <cstdint>
#include <type_traits>
#include <variant>
#include <vector>

#include "kit/protocol/Bytes.hpp"
#include "kit/protocol/ControlMessage.hpp"
#include "kit/protocol/Enum.hpp"
#include "kit/protocol/InputEvent.hpp"
#include "kit/protocol/PairingGrant.hpp"
#include "kit/protocol/State.hpp"
#include "kit/protocol/VideoFragment.hpp"

namespace qx {

struct HelloBody {
  enum class Mode : std::uint8_t { session, pairing };
  Mode mode = Mode::session;
  Bytes deviceID;  // the grant's id for a known device; empty when pairing
  Bytes noise;     // first handshake message
  friend bool operator==(const HelloBody&, const HelloBody&) = default;
};
template <> inline constexpr std::size_t caseCount<HelloBody::Mode> = 2;

struct HelloReplyBody {
  Bytes noise;  // second handshake message
  friend bool operator==(const HelloReplyBody&, const HelloReplyBody&) = default;
};

// One input event with its number and the motion totals when it was made.
struct SequencedEvent {
  std::uint32_t seq = 0;
  MotionTotals motion;
  InputEvent event;
  friend bool operator==(const SequencedEvent&, const SequencedEvent&) = default;
};

// The controller's unacknowledged input, or the host's acknowledgement (events empty, motion zero).
struct DataBody {
  std::uint32_t ack = 0;
  MotionTotals motion;
  std::vector<SequencedEvent> events;
  friend bool operator==(const DataBody&, const DataBody&) = default;
};

// The sender's monotonic clock in nanoseconds; a pong echoes the ping's value.
struct Ping {
  std::uint64_t value = 0;
  friend bool operator==(const Ping&, const Ping&) = default;
};

struct Pong {
  std::uint64_t value = 0;
  friend bool operator==(const Pong&, const Pong&) = default;
};

enum class ByeReason : std::uint8_t { goingAway, endedByHost, denied, ended };
template <> inline constexpr std::size_t caseCount<ByeReason> = 4;

using Packet = std::variant<HelloBody, HelloReplyBody, DataBody, Ping, Pong, ByeReason, MacState, VideoFragment,
                            ControlMessage, PairingGrant>;

static_assert(std::variant_size_v<Packet> == 10);
static_assert(std::is_same_v<std::variant_alternative_t<0, Packet>, HelloBody>);
static_assert(std::is_same_v<std::variant_alternative_t<1, Packet>, HelloReplyBody>);
static_assert(std::is_same_v<std::variant_alternative_t<2, Packet>, DataBody>);
static_assert(std::is_same_v<std::variant_alternative_t<3, Packet>, Ping>);
static_assert(std::is_same_v<std::variant_alternative_t<4, Packet>, Pong>);
static_assert(std::is_same_v<std::variant_alternative_t<5, Packet>, ByeReason>);
static_assert(std::is_same_v<std::variant_alternative_t<6, Packet>, MacState>);
static_assert(std::is_same_v<std::variant_alternative_t<7, Packet>, VideoFragment>);
static_assert(std::is_same_v<std::variant_alternative_t<8, Packet>, ControlMessage>);
static_assert(std::is_same_v<std::variant_alternative_t<9, Packet>, PairingGrant>);

}  // namespace qx
