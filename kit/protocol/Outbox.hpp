#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kit/protocol/InputEvent.hpp"
#include "kit/protocol/Packet.hpp"

namespace qx {

// The controller's side of ordered input: numbers every event and repeats all unacknowledged
// ones, oldest first, in every data body until the host acknowledges them. One per link;
// no lock of its own.
class Outbox {
 public:
  static constexpr double resendInterval = 0.03;
  static constexpr std::size_t maxBatchEvents = 64;
  static constexpr std::int64_t maxBatchBytes = 1000;

  // Queues the event with the totals at the moment it was made; returns its number (never 0).
  // Two overloads rather than one by value: the event is built in its place in the queue.
  std::uint32_t push(const InputEvent& event, MotionTotals motion);
  std::uint32_t push(InputEvent&& event, MotionTotals motion);
  // Forgets every event numbered `through` or older (in wrapping order).
  void ack(std::uint32_t through);
  // The body to send now, with `ack` 0. The outbox itself does not change.
  DataBody nextBody(MotionTotals motion) const;

  bool hasPending() const { return head_ < events_.size(); }
  std::size_t pendingCount() const { return events_.size() - head_; }

 private:
  friend struct OutboxTestAccess;  // starts numbering near the wrap

  // Unacknowledged events are [head_, end): acknowledging the oldest moves the head instead of
  // the events behind it; push compacts once the dead prefix is long and outweighs the live part.
  static constexpr std::size_t compactAfter = 64;
  // The next body carries [head_, batchEnd_), batchBytes_ long. Pushing only adds behind it and
  // acknowledging only takes from its front, so the batch can only grow at its end and is kept
  // up to date as it changes instead of being measured again for every body.
  template <class Event>
  std::uint32_t add(Event&& event, MotionTotals motion);
  void extendBatch();
  std::vector<SequencedEvent> events_;
  std::vector<std::int64_t> sizes_;  // encoded length of each event
  std::size_t head_ = 0;
  std::size_t batchEnd_ = 0;
  std::int64_t batchBytes_ = 0;
  std::uint32_t nextSeq_ = 1;
};

}  // namespace qx
