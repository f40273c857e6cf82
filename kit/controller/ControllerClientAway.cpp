// The attempt from outside the home network. Until the outside link is built, an outside
// attempt cannot make its link and counts as a failed attempt with back-off.
#include "kit/controller/ControllerClient.hpp"
#include "kit/controller/Link.hpp"

namespace qx {

void ControllerClient::startAwayLink(const PairedMac& /*target*/, const std::string& /*hostID*/) {
  failures_ += 1;
  scheduleRetry();
}

std::optional<Route> awayRoute(const Link&) { return std::nullopt; }
bool awayHasPath(const Link&) { return false; }
std::optional<PathRace::Path> awayCurrentPath(const Link&) { return std::nullopt; }
void awayMigrate(Link&) {}
void awaySend(Link&, ByteView) {}
void awaySend(Link&, ByteView, const PathRace::Path&) {}
void awayTick(Link&) {}
void awayClose(Link&) {}
void awayPathAnswered(Link&, const PathRace::Path&, double) {}
void awayStartRace(Link&, std::vector<Candidate>, std::optional<Bytes>) {}

}  // namespace qx
