#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "kit/protocol/InputEvent.hpp"
#include "kit/protocol/InputSink.hpp"
#include "kit/protocol/Packet.hpp"

namespace qx {

// The host's side of ordered input: applies events exactly once in number order, holds early
// ones, turns motion totals into relative movement placed between the events, and drives the
// scroll phases. One per session; used only on the service queue, which also runs the sink.
class Inbox {
 public:
  static constexpr double scrollIdle = 0.15;
  // Early events are held only this far ahead of the last one applied; an honest sender stays
  // within one body's 64 events, and the window always leaves room for the next one.
  static constexpr std::uint32_t pendingWindow = 256;

  explicit Inbox(InputSink& sink);

  // `counter` is the secure channel's counter of the packet that carried the body; a body from
  // a packet not newer than the last one processed is ignored whole.
  void receive(const DataBody& body, std::uint64_t counter, double now);
  // Lets a lifted or momentum scroll run out after `scrollIdle` without movement.
  void tick(double now);
  // Ends all held input: the session is over.
  void reset();

  bool scrolling() const { return scroll_ == Scroll::lifted || scroll_ == Scroll::momentum; }
  std::uint32_t ack() const { return ack_; }
  std::size_t pendingCount() const { return pendingCount_; }

 private:
  friend struct InboxTestAccess;  // starts the count of applied events near the wrap

  enum class Scroll : std::uint8_t { idle, touching, lifted, momentum };

  void applyEvent(const SequencedEvent& e, double now);
  void applyMotion(const MotionTotals& totals, double now);
  std::optional<SequencedEvent>& slot(std::uint32_t seq) { return pending_[seq % pendingWindow]; }

  InputSink& sink_;
  std::uint32_t ack_ = 0;
  MotionTotals applied_;
  std::uint64_t lastCounter_ = 0;
  // Indexed by number modulo the window: every held number lies within one window of `ack_`.
  std::vector<std::optional<SequencedEvent>> pending_;
  std::size_t pendingCount_ = 0;
  Scroll scroll_ = Scroll::idle;
  double lastScrollAt_ = 0;
};

}  // namespace qx
