// The pairing code and its link on the clipboard.
#include "host/core/HostModel.hpp"

namespace qx {

void HostModel::startPairing() {
  assertMain();
  // A device waiting for its answer is answered first: a fresh code beside the question would
  // show two stages at once and leave that device unanswered.
  if (pairingRequest_) return;
  // A loopback-only host is reached on loopback: the primary address would lead nowhere.
  auto fresh = service_->openPairing(options_.loopbackOnly ? std::optional<std::string>("127.0.0.1") : std::nullopt);
  setCode(std::move(fresh));
  setCodeExpires(Date{now().sinceReferenceDate + 120});
  setCodeExpired(false);
}

void HostModel::cancelPairing() {
  assertMain();
  setCode(std::nullopt);
  setCodeExpired(false);
  service_->closePairing();
}

void HostModel::copyLink() {
  assertMain();
  if (!code_) return;
  Pasteboard& board = *deps_.pasteboard;
  board.clearContents();
  board.declareTypes({std::string(Pasteboard::plainText), std::string(Pasteboard::concealedType),
                      std::string(Pasteboard::transientType)});
  board.setString(code_->url(), Pasteboard::plainText);
  board.setData({}, Pasteboard::concealedType);
  board.setData({}, Pasteboard::transientType);
  copiedChange_ = board.changeCount();
}

void HostModel::setCode(std::optional<PairingCode> value) {
  std::optional<PairingCode> previous = code_;
  assign(code_, std::move(value), Property::code);
  if (!previous) return;
  if (code_ && code_->url() == previous->url()) return;
  // Take our link back unless something else was copied since.
  if (copiedChange_ && *copiedChange_ == deps_.pasteboard->changeCount()) deps_.pasteboard->clearContents();
  copiedChange_.reset();
}

}  // namespace qx
