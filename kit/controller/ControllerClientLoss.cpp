// How a link ends: closing with byes, the decision after a loss, and the back-off.
#include <algorithm>
#include <cmath>
#include <utility>

#include "kit/controller/ControllerClient.hpp"
#include "kit/controller/Link.hpp"

namespace qx {

namespace {
constexpr int byeCopies = 3;
}  // namespace

void ControllerClient::closeLink(std::optional<ByeReason> reason) {
  if (!link_) return;
  // Cleared first: closing an outside link can report from inside itself, and that report must
  // find no current link.
  std::shared_ptr<Link> link = std::move(link_);
  link_.reset();
  heartbeat_.reset();
  videoTimer_.reset();
  std::vector<Bytes> copies;
  if (reason && link->channel) {
    for (int i = 0; i < byeCopies; ++i) {
      if (auto sealed = link->channel->seal(Packet{*reason})) copies.push_back(std::move(*sealed));
    }
  }
  if (link->away) {
    for (const Bytes& copy : copies) awaySend(*link, copy);
    awayClose(*link);
    return;
  }
  if (!link->connection) return;
  if (copies.empty()) {
    link->connection->cancel();
    return;
  }
  for (std::size_t i = 0; i + 1 < copies.size(); ++i) link->connection->send(copies[i]);
  link->connection->sendThenCancel(copies.back());
}

void ControllerClient::linkLost(const std::shared_ptr<Link>& link) {
  if (!link || link_ != link) return;
  const bool inSession = link->channel && (!link->away || awayHasPath(*link));
  closeLink(std::nullopt);
  if (!target_ || paused_) return;
  if (inSession) {
    failures_ = 0;
    searchStarted_ = now();
    emitStatus(status::Searching{});
    startLink();
    return;
  }
  failures_ += 1;
  if (networkDenied_) {
    emitStatus(status::LocalNetworkDenied{});
  } else if (failures_ < 3 || resumeHeldFor(*target_)) {
  } else if (link->viaBrowse) {
    emitStatus(status::PairingRejected{});
  } else if (now() - searchStarted_ > settings_.notFoundAfter) {
    emitStatus(status::NotFound{});
  }
  scheduleRetry();
}

void ControllerClient::scheduleRetry() {
  if (!target_ || paused_) return;
  const double delay = offlineVisits_ < 1
                           ? std::min(0.1 * std::pow(2.0, failures_), settings_.maxBackoff)
                           : std::min(settings_.maxBackoff * std::pow(2.0, offlineVisits_ - 1), settings_.offlineBackoff);
  auto weakSelf = weak();
  // Replacing the stored item cancels it: an orphan would start an attempt before its back-off.
  retry_ = std::make_unique<Timer>(*queue_, delay, 0, 0, [weakSelf] {
    if (auto self = weakSelf.lock()) self->startLink();
  });
  retry_->start();
}

}  // namespace qx
