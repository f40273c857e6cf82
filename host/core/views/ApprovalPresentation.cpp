/*
 * Copies what it needs out of the model, so a choice can be kept and compared after the requests
 * change; with no request only the title is filled.
 */
#include "host/core/views/ApprovalPresentation.hpp"

namespace qx {

ApprovalChoice approvalChoice(const HostModel& model) {
  ApprovalChoice c;
  c.title = model.build().hostAppName();
  if (const auto& request = model.pairingRequest()) {
    c.kind = ApprovalChoice::Kind::pairing;
    c.requestID = request->id;
    c.name = request->name;
  } else if (!model.connectRequests().empty()) {
    c.kind = ApprovalChoice::Kind::connect;
    c.device = model.connectRequests().front();
    c.name = c.device->name;
  }
  return c;
}

}  // namespace qx
