/*
 * Collects addresses into one list whose order is also its priority: lan and ipv6 entries in
 * interface order, or the loopback entry, then mapped, then stun. A second pass copies that list,
 * dropping repeated addresses and stopping at the cap, so earlier entries win both times.
 */
#include "kit/outside/CandidateGathering.hpp"

#include <algorithm>

namespace qx {

std::vector<Candidate> gatherCandidates(std::span<const Net::Interface> interfaces, std::optional<std::uint16_t> port,
                                        std::optional<std::uint16_t> v6Port, std::optional<PeerAddress> srflx,
                                        std::optional<PeerAddress> mapped, bool loopbackOnly) {
  std::vector<Candidate> list;
  if (loopbackOnly) {
    if (port) list.push_back({Candidate::Kind::lan, *PeerAddress::fromHost("127.0.0.1", *port)});
  } else {
    for (const auto& interface : interfaces) {
      if (!Net::isHomeInterfaceName(interface.name, false) || interface.pointToPoint) continue;
      const auto ip = Net::ipBytes(interface.address);
      if (!ip) continue;
      if (ip->size() == 4 && port) {
        const auto address = PeerAddress::make(*ip, *port);
        if (address && !address->isLoopback() && !address->isLinkLocal())
          list.push_back({Candidate::Kind::lan, *address});
      } else if (ip->size() == 16 && v6Port) {
        const auto address = PeerAddress::make(*ip, *v6Port);
        if (address && address->isPublic()) list.push_back({Candidate::Kind::ipv6, *address});
      }
    }
  }
  if (srflx) {
    if (mapped && mapped->isIPv4() && mapped->isPublic() && srflx->isIPv4() &&
        std::ranges::equal(mapped->ip(), srflx->ip()))
      list.push_back({Candidate::Kind::mapped, *mapped});
    list.push_back({Candidate::Kind::stun, *srflx});
  }
  std::vector<Candidate> unique;
  for (const auto& c : list) {
    if (std::ranges::none_of(unique, [&](const Candidate& u) { return u.address == c.address; })) unique.push_back(c);
    // Tested after each entry, so sixteen distinct lan addresses leave no place for mapped or
    // stun.
    if (unique.size() == Candidate::maxCount) break;
  }
  return unique;
}

}  // namespace qx
