#include "platform/portmap/NatPmpMessage.hpp"

namespace qx::portmap {
namespace {

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

}  // namespace

std::vector<std::uint8_t> externalAddressRequest() { return {0x00, 0x00}; }

std::vector<std::uint8_t> mappingRequest(std::uint16_t internalPort, std::uint16_t externalPort,
                                         std::uint32_t lifetime) {
  std::vector<std::uint8_t> out{0x00, 0x01, 0x00, 0x00};
  put16(out, internalPort);
  put16(out, externalPort);
  put32(out, lifetime);
  return out;
}

std::optional<Response> decodeResponse(std::span<const std::uint8_t> d) {
  if (d.size() < 2 || d[0] != 0) return std::nullopt;
  if (d[1] == 128 && d.size() == 12) {
    ExternalAddressResponse r;
    r.result = get16(d, 2);
    r.epoch = get32(d, 4);
    for (std::size_t i = 0; i < 4; ++i) r.address[i] = d[8 + i];
    return r;
  }
  if (d[1] == 129 && d.size() == 16) {
    MappingResponse r;
    r.result = get16(d, 2);
    r.epoch = get32(d, 4);
    r.internalPort = get16(d, 8);
    r.externalPort = get16(d, 10);
    r.lifetime = get32(d, 12);
    return r;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> encode(const ExternalAddressResponse& r) {
  std::vector<std::uint8_t> out{0x00, 128};
  put16(out, r.result);
  put32(out, r.epoch);
  out.insert(out.end(), r.address.begin(), r.address.end());
  return out;
}

std::vector<std::uint8_t> encode(const MappingResponse& r) {
  std::vector<std::uint8_t> out{0x00, 129};
  put16(out, r.result);
  put32(out, r.epoch);
  put16(out, r.internalPort);
  put16(out, r.externalPort);
  put32(out, r.lifetime);
  return out;
}

}  // namespace qx::portmap
