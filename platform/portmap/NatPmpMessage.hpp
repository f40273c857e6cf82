#pragma once
// NAT-PMP (RFC 6886) datagrams, big-endian: the two requests this client sends and a strict
// decoder of the two answers it reads.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace qx::portmap {

inline constexpr std::uint16_t natPmpPort = 5351;

// 00 00: the gateway's external address.
std::vector<std::uint8_t> externalAddressRequest();
// 00 01 00 00, internal port, suggested external port, lifetime: a UDP mapping (lifetime 0 and
// external port 0 delete it).
std::vector<std::uint8_t> mappingRequest(std::uint16_t internalPort, std::uint16_t externalPort,
                                         std::uint32_t lifetime);

struct ExternalAddressResponse {
  std::uint16_t result = 0;
  std::uint32_t epoch = 0;
  std::array<std::uint8_t, 4> address{};
  friend bool operator==(const ExternalAddressResponse&, const ExternalAddressResponse&) = default;
};

struct MappingResponse {
  std::uint16_t result = 0;
  std::uint32_t epoch = 0;
  std::uint16_t internalPort = 0;
  std::uint16_t externalPort = 0;
  std::uint32_t lifetime = 0;
  friend bool operator==(const MappingResponse&, const MappingResponse&) = default;
};

using Response = std::variant<ExternalAddressResponse, MappingResponse>;

// Version 0 and opcode 128 in exactly 12 bytes, or opcode 129 (UDP) in exactly 16; anything
// else gives nothing.
std::optional<Response> decodeResponse(std::span<const std::uint8_t> datagram);

// The response bytes the decoder reads (for the test gateway and seed generators).
std::vector<std::uint8_t> encode(const ExternalAddressResponse& response);
std::vector<std::uint8_t> encode(const MappingResponse& response);

}  // namespace qx::portmap
