#pragma once
// Turns this machine's interface addresses, the STUN-observed address and the port-mapped
// address into the short ordered candidate list a side hands to the other.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kit/protocol/Candidate.hpp"
#include "kit/protocol/Net.hpp"
#include "kit/protocol/PeerAddress.hpp"

namespace qx {

// lan candidates (IPv4 of home interfaces, not point-to-point, not loopback or link-local),
// ipv6 candidates (public IPv6 of those), then mapped (only when STUN confirms its address)
// and stun; duplicates by address dropped, first kept; at most Candidate::maxCount. With
// loopbackOnly the interfaces are not read and the list starts with lan 127.0.0.1:port.
std::vector<Candidate> gatherCandidates(std::span<const Net::Interface> interfaces, std::optional<std::uint16_t> port,
                                        std::optional<std::uint16_t> v6Port, std::optional<PeerAddress> srflx,
                                        std::optional<PeerAddress> mapped, bool loopbackOnly);

}  // namespace qx
