#include "kit/protocol/Outbox.hpp"

#include <utility>

#include "kit/protocol/Wire.hpp"

namespace qx {

std::uint32_t Outbox::push(InputEvent event, MotionTotals motion) {
  const std::uint32_t seq = nextSeq_;
  nextSeq_ = nextSeq_ == 0xFFFFFFFFu ? 1 : nextSeq_ + 1;
  Item item{SequencedEvent{seq, motion, std::move(event)}, 0};
  item.size = static_cast<std::int64_t>(Wire::encodedSize(item.event));
  items_.push_back(std::move(item));
  return seq;
}

void Outbox::ack(std::uint32_t through) {
  std::erase_if(items_, [through](const Item& item) {
    return static_cast<std::int32_t>(item.event.seq - through) <= 0;
  });
}

DataBody Outbox::nextBody(MotionTotals motion) const {
  std::size_t taken = 0;
  std::int64_t bytes = 0;
  for (const Item& item : items_) {
    if (taken == maxBatchEvents || (taken > 0 && bytes + item.size > maxBatchBytes)) break;
    bytes += item.size;
    ++taken;
  }
  DataBody body;
  // Motion made after the events left behind must not be applied ahead of them.
  body.motion = taken == items_.size() ? motion : items_[taken - 1].event.motion;
  body.events.reserve(taken);
  for (std::size_t i = 0; i < taken; ++i) body.events.push_back(items_[i].event);
  return body;
}

}  // namespace qx
