#pragma once
// Shared vocabulary that is not input: protocol constants, the host's state bits, quality,
// displays, and the controller's status words.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "kit/protocol/Enum.hpp"

namespace qx {

namespace QX {
inline constexpr std::uint8_t version = 1;
// The label at the start of the handshake prologues (not the advertised name).
inline constexpr std::string_view name = "QX remote";
inline constexpr std::string_view serviceType = "_qxremote._udp";
}  // namespace QX

// The host's state as one controller sees it; bits 64 and 128 name nothing but are kept.
struct MacState : OptionSet<MacState> {
  using OptionSet::OptionSet;
  static const MacState paused;
  static const MacState needsAccessibility;
  static const MacState waitingForYes;
  static const MacState captureFailed;
  static const MacState locked;
  static const MacState displayAsleep;
};
inline constexpr MacState MacState::paused{std::uint8_t{1}};
inline constexpr MacState MacState::needsAccessibility{std::uint8_t{2}};
inline constexpr MacState MacState::waitingForYes{std::uint8_t{4}};
inline constexpr MacState MacState::captureFailed{std::uint8_t{8}};
inline constexpr MacState MacState::locked{std::uint8_t{16}};
inline constexpr MacState MacState::displayAsleep{std::uint8_t{32}};

enum class Quality : std::uint8_t { fluid, balanced, sharpText };
template <> inline constexpr std::size_t caseCount<Quality> = 3;
inline constexpr std::array<Quality, 3> allQualities{Quality::fluid, Quality::balanced, Quality::sharpText};
std::string_view name(Quality q);

struct DisplayInfo {
  std::uint32_t id = 0;
  std::string name;  // UTF-8
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

// Why reach from outside was refused; index() is the case position.
namespace refusal {
struct Busy {
  double retryAfter = 0;  // seconds
  friend bool operator==(const Busy&, const Busy&) = default;
};
struct NotUnlocked {
  friend bool operator==(const NotUnlocked&, const NotUnlocked&) = default;
};
struct RelayLimit {
  friend bool operator==(const RelayLimit&, const RelayLimit&) = default;
};
}  // namespace refusal
using AwayRefusal = std::variant<refusal::Busy, refusal::NotUnlocked, refusal::RelayLimit>;

// What the controller tells its user about the connection; index() is the case position.
namespace status {
struct Connecting {
  std::string name;
  friend bool operator==(const Connecting&, const Connecting&) = default;
};
struct Connected {
  std::string name;
  double rttMs = 0;
  friend bool operator==(const Connected&, const Connected&) = default;
};
struct VersionMismatch {
  std::optional<int> hostVersion;
  friend bool operator==(const VersionMismatch&, const VersionMismatch&) = default;
};
struct AwayRefused {
  AwayRefusal refusal;
  friend bool operator==(const AwayRefused&, const AwayRefused&) = default;
};
struct Searching {
  friend bool operator==(const Searching&, const Searching&) = default;
};
struct NotFound {
  friend bool operator==(const NotFound&, const NotFound&) = default;
};
struct PairingRejected {
  friend bool operator==(const PairingRejected&, const PairingRejected&) = default;
};
struct LocalNetworkDenied {
  friend bool operator==(const LocalNetworkDenied&, const LocalNetworkDenied&) = default;
};
struct EndedByHost {
  friend bool operator==(const EndedByHost&, const EndedByHost&) = default;
};
}  // namespace status
using ConnectionStatus =
    std::variant<status::Connecting, status::Connected, status::VersionMismatch, status::AwayRefused,
                 status::Searching, status::NotFound, status::PairingRejected, status::LocalNetworkDenied,
                 status::EndedByHost>;

static_assert(std::is_same_v<std::variant_alternative_t<0, AwayRefusal>, refusal::Busy>);
static_assert(std::is_same_v<std::variant_alternative_t<1, AwayRefusal>, refusal::NotUnlocked>);
static_assert(std::is_same_v<std::variant_alternative_t<2, AwayRefusal>, refusal::RelayLimit>);
static_assert(std::is_same_v<std::variant_alternative_t<0, ConnectionStatus>, status::Connecting>);
static_assert(std::is_same_v<std::variant_alternative_t<1, ConnectionStatus>, status::Connected>);
static_assert(std::is_same_v<std::variant_alternative_t<2, ConnectionStatus>, status::VersionMismatch>);
static_assert(std::is_same_v<std::variant_alternative_t<3, ConnectionStatus>, status::AwayRefused>);
static_assert(std::is_same_v<std::variant_alternative_t<4, ConnectionStatus>, status::Searching>);
static_assert(std::is_same_v<std::variant_alternative_t<5, ConnectionStatus>, status::NotFound>);
static_assert(std::is_same_v<std::variant_alternative_t<6, ConnectionStatus>, status::PairingRejected>);
static_assert(std::is_same_v<std::variant_alternative_t<7, ConnectionStatus>, status::LocalNetworkDenied>);
static_assert(std::is_same_v<std::variant_alternative_t<8, ConnectionStatus>, status::EndedByHost>);

// How the controller reaches the host at present (no raw values on the wire).
enum class Route : std::uint8_t { home, direct, relay };
std::string_view name(Route r);

}  // namespace qx
