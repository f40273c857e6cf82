/*
 * Runs a visit from connecting to its single closing report. Incoming texts can record a refusal,
 * binary messages go straight to the owner, and the socket's end is turned into a reason and
 * passed to close. A set task_ marks the visit as live, so events after closing are ignored.
 */
#include "kit/outside/RendezvousVisit.hpp"

#include "kit/outside/OutsideLog.hpp"
#include "kit/outside/RendezvousWire.hpp"
#include "platform/dispatch/Queue.hpp"

namespace qx {

std::shared_ptr<RendezvousVisit> RendezvousVisit::make(const http::Url& base, const std::string& hostID, Queue& queue,
                                                       RendezvousSocket::Connect connect) {
  auto visit = std::shared_ptr<RendezvousVisit>(new RendezvousVisit(queue));
  // The visit owns the socket and the socket holds these callbacks; a strong pointer in them could
  // keep both alive.
  std::weak_ptr<RendezvousVisit> weak = visit;
  if (!RendezvousWire::acceptableBase(base)) {
    outsideLog({{"t", "visit"}, {"event", "refused-url"}, {"url", RendezvousWire::loggable(base)}});
    // Posted, because the owner sets onClose only after make returns.
    queue.async([weak] {
      if (auto self = weak.lock()) self->close(Other{});
    });
    return visit;
  }
  if (!connect) connect = RendezvousSocket::webSocket();
  RendezvousSocket::Callbacks callbacks;
  callbacks.onText = [weak](std::string text) {
    auto self = weak.lock();
    if (!self || !self->task_) return;
    // A later refusal replaces an earlier one; reading goes on either way.
    if (auto refusal = RendezvousWire::parseVisitText(text)) self->refusal_ = *refusal;
  };
  callbacks.onBinary = [weak](Bytes message) {
    auto self = weak.lock();
    if (self && self->task_ && self->onMessage) self->onMessage(std::move(message));
  };
  callbacks.onEnd = [weak](RendezvousSocket::End end) {
    if (auto self = weak.lock()) self->ended(end);
  };
  visit->task_ = connect(RendezvousWire::webSocketURL(RendezvousWire::visitURL(base, hostID)), queue,
                         std::move(callbacks));
  return visit;
}

RendezvousVisit::~RendezvousVisit() {
  if (task_) task_->close(normalClose);
}

void RendezvousVisit::ended(const RendezvousSocket::End& end) {
  if (!task_) return;
  // A recorded refusal wins over how the socket ended.
  if (refusal_) {
    close(refusal_);
  } else if (const auto* closed = std::get_if<RendezvousSocket::ClosedByPeer>(&end);
             closed && closed->code == hostNotConnected) {
    close(Offline{});
  } else {
    close(Other{});
  }
}

void RendezvousVisit::close(std::optional<Refusal> refusal) {
  if (done_) return;
  done_ = true;
  // Moving empties task_ before the socket is closed.
  if (auto task = std::move(task_)) task->close(normalClose);
  if (onClose) {
    // The callback may drop the owner's last reference to the visit, so this one keeps it alive
    // until the call returns.
    auto keep = shared_from_this();
    auto callback = std::move(onClose);
    onClose = nullptr;
    callback(std::move(refusal));
  }
}

}  // namespace qx
