/*
 * Ties the event pump and the capture failure callback to the port's lifetime: both are set up on
 * request and taken down in the destructor.
 */
#include "host/core/KitService.hpp"

namespace qx {

KitService::KitService(std::shared_ptr<HostService> service, std::unique_ptr<KeepAwake> awake,
                       std::shared_ptr<CaptureSource> capture)
    : service_(std::move(service)), awake_(std::move(awake)), capture_(std::move(capture)) {}

KitService::~KitService() {
  pump_.reset();
  // The source is shared and may outlive this port, so the callback must not stay in it.
  if (capture_) capture_->setOnFailure(nullptr);
}

// Without a capture source the report is dropped and is never called.
void KitService::setOnCaptureFailure(std::function<void(bool failed)> report) {
  if (capture_) capture_->setOnFailure(std::move(report));
}

void KitService::startEvents(std::shared_ptr<MainLoop> loop, std::function<void(const Event&)> handle) {
  pump_ = EventPump::start(service_->eventStream(), std::move(loop), std::move(handle));
}

}  // namespace qx
