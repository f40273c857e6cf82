#include "kit/protocol/Outbox.hpp"

#include <algorithm>
#include <utility>

#include "kit/protocol/Wire.hpp"

namespace qx {

template <class Event>
std::uint32_t Outbox::add(Event&& event, MotionTotals motion) {
  if (head_ >= compactAfter && head_ >= events_.size() - head_) {
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(head_));
    sizes_.erase(sizes_.begin(), sizes_.begin() + static_cast<std::ptrdiff_t>(head_));
    batchEnd_ -= head_;
    head_ = 0;
  }
  const std::uint32_t seq = nextSeq_;
  nextSeq_ = nextSeq_ == 0xFFFFFFFFu ? 1 : nextSeq_ + 1;
  const SequencedEvent& added = events_.emplace_back(seq, motion, std::forward<Event>(event));
  sizes_.push_back(static_cast<std::int64_t>(Wire::encodedSize(added)));
  extendBatch();
  return seq;
}

std::uint32_t Outbox::push(const InputEvent& event, MotionTotals motion) { return add(event, motion); }
std::uint32_t Outbox::push(InputEvent&& event, MotionTotals motion) { return add(std::move(event), motion); }

void Outbox::extendBatch() {
  while (batchEnd_ < events_.size()) {
    const std::size_t taken = batchEnd_ - head_;
    if (taken == maxBatchEvents || (taken > 0 && batchBytes_ + sizes_[batchEnd_] > maxBatchBytes)) break;
    batchBytes_ += sizes_[batchEnd_];
    ++batchEnd_;
  }
}

void Outbox::ack(std::uint32_t through) {
  const auto covered = [through](const SequencedEvent& e) { return static_cast<std::int32_t>(e.seq - through) <= 0; };
  // Numbers run consecutively, so what an acknowledgement covers is a prefix, plus a suffix
  // only for an acknowledgement about half the number range away (past the signed wrap).
  while (head_ < events_.size() && covered(events_[head_])) {
    if (head_ < batchEnd_) batchBytes_ -= sizes_[head_];
    ++head_;
  }
  batchEnd_ = std::max(batchEnd_, head_);
  if (head_ == events_.size() || !covered(events_.back())) {
    extendBatch();
    return;
  }
  std::size_t kept = head_;
  for (std::size_t i = head_; i < events_.size(); ++i) {
    if (covered(events_[i])) continue;
    if (i != kept) {
      events_[kept] = std::move(events_[i]);
      sizes_[kept] = sizes_[i];
    }
    ++kept;
  }
  events_.resize(kept);
  sizes_.resize(kept);
  // Events left the middle of the batch: measure it again.
  batchEnd_ = head_;
  batchBytes_ = 0;
  extendBatch();
}

DataBody Outbox::nextBody(MotionTotals motion) const {
  const std::size_t end = batchEnd_;
  DataBody body;
  // Motion made after the events left behind must not be applied ahead of them.
  body.motion = end == events_.size() ? motion : events_[end - 1].motion;
  body.events.assign(events_.begin() + static_cast<std::ptrdiff_t>(head_),
                     events_.begin() + static_cast<std::ptrdiff_t>(end));
  return body;
}

}  // namespace qx
