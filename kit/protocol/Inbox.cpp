/*
 * Turns data bodies that may come late, repeated or out of order into sink calls in number order.
 * receive drops a body whose counter is not newer, parks its events in a ring of slots, drains the
 * unbroken run after ack_ through applyEvent, and applies the body's own totals last. applyMotion
 * gets each step by subtracting applied_ from the new totals, and scroll_ decides the phase that a
 * scroll step carries.
 */
#include "kit/protocol/Inbox.hpp"

#include <utility>
#include <variant>

namespace qx {
namespace {

std::uint32_t successor(std::uint32_t seq) { return seq == 0xFFFFFFFFu ? 1 : seq + 1; }

}  // namespace

Inbox::Inbox(InputSink& sink) : sink_(sink), pending_(pendingWindow) {}

void Inbox::receive(const DataBody& body, std::uint64_t counter, double now) {
  if (counter <= lastCounter_) return;
  lastCounter_ = counter;
  // The body's events reach the sink together: it may send them at once at the end.
  struct Batch {
    InputSink& sink;
    explicit Batch(InputSink& s) : sink(s) { sink.beginBatch(); }
    ~Batch() { sink.endBatch(); }
  } batch(sink_);

  for (const SequencedEvent& e : body.events) {
    // 0 never numbers an event; anything else outside the window is repeated by the sender later.
    const std::uint32_t ahead = e.seq - ack_;
    // The unsigned difference covers repeats too: with ack_ at 5, number 3 gives 0xFFFFFFFE, far
    // beyond the window.
    if (e.seq == 0 || ahead == 0 || ahead > pendingWindow) continue;
    auto& s = slot(e.seq);
    // A repeat of an event already held overwrites its slot and must not be counted again.
    if (!s) ++pendingCount_;
    s = e;
  }

  for (std::uint32_t n = successor(ack_);; n = successor(ack_)) {
    auto& s = slot(n);
    if (!s || s->seq != n) break;
    SequencedEvent e = std::move(*s);
    s.reset();
    --pendingCount_;
    ack_ = n;
    applyEvent(e, now);
  }

  applyMotion(body.motion, now);
}

void Inbox::applyEvent(const SequencedEvent& e, double now) {
  // An event that waited for a gap carries older totals, so this step can move the pointer back to
  // where the event was made.
  applyMotion(e.motion, now);
  if (const auto* phase = std::get_if<ScrollPhaseEvent>(&e.event)) {
    if (phase->began) {
      if (scroll_ == Scroll::momentum) sink_.scroll(0, 0, ScrollPhase::momentumEnded);
      sink_.scroll(0, 0, ScrollPhase::began);
      scroll_ = Scroll::touching;
    } else if (scroll_ == Scroll::touching) {
      sink_.scroll(0, 0, ScrollPhase::ended);
      scroll_ = Scroll::lifted;
      lastScrollAt_ = now;
    }
    return;
  }
  sink_.apply(e.event);
}

void Inbox::applyMotion(const MotionTotals& totals, double now) {
  const MotionTotals d = totals - applied_;
  applied_ = totals;
  if (d.pointerX != 0 || d.pointerY != 0) sink_.move(MotionTotals::points(d.pointerX), MotionTotals::points(d.pointerY));
  if (d.scrollX != 0 || d.scrollY != 0) {
    ScrollPhase phase = ScrollPhase::none;
    switch (scroll_) {
      case Scroll::idle: phase = ScrollPhase::none; break;
      case Scroll::touching: phase = ScrollPhase::changed; break;
      case Scroll::lifted:
        phase = ScrollPhase::momentumBegan;
        scroll_ = Scroll::momentum;
        break;
      case Scroll::momentum: phase = ScrollPhase::momentum; break;
    }
    lastScrollAt_ = now;
    sink_.scroll(MotionTotals::points(d.scrollX), MotionTotals::points(d.scrollY), phase);
  }
}

void Inbox::tick(double now) {
  if (!scrolling() || now - lastScrollAt_ < scrollIdle) return;
  if (scroll_ == Scroll::momentum) sink_.scroll(0, 0, ScrollPhase::momentumEnded);
  scroll_ = Scroll::idle;
}

void Inbox::reset() {
  // applied_ is kept, so totals received afterwards still yield only the new movement.
  scroll_ = Scroll::idle;
  sink_.releaseAll();
}

}  // namespace qx
