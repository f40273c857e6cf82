#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "kit/protocol/Bytes.hpp"
#include "kit/protocol/ControlMessage.hpp"
#include "kit/protocol/VideoFragment.hpp"

namespace qx {

// Joins video fragments arriving in any order into frames handed out strictly in frame order,
// tracks overdue frames for resend requests and gives up on frames that stay incomplete.
// Owns no clock: `now` is monotonic seconds from the caller. Not thread-safe; one owner queue.
class Reassembler {
 public:
  static constexpr std::size_t maxInHand = 48;
  static constexpr std::int32_t reorderWindow = 60;
  static constexpr std::size_t maxGaps = 60;
  static constexpr std::int64_t maxTries = 3;

  // The control message itself; an empty `missing` means nothing of the frame has arrived.
  using Nack = qx::Nack;

  Reassembler() = default;

  // Frames that became deliverable, in frame order.
  std::vector<AssembledFrame> receive(VideoFragment fragment, double now);
  // Resend requests due now, oldest frame first.
  std::vector<Nack> nacks(double now);

  double patience() const { return patience_; }
  void setPatience(double seconds) { patience_ = seconds; }
  double retryAfter() const { return retryAfter_; }
  void setRetryAfter(double seconds) { retryAfter_ = seconds; }

  bool needsKeyframe() const { return needsKeyframe_; }
  bool assemblingKeyframe() const;
  std::int64_t framesDropped() const { return framesDropped_; }
  std::uint32_t received() const { return received_; }
  std::uint32_t missing() const { return missing_; }
  std::int64_t framesInHand() const { return static_cast<std::int64_t>(partial_.size() + held_.size()); }
  std::size_t gapCount() const { return gaps_.size(); }
  std::optional<std::uint32_t> next() const { return next_; }

 private:
  // Pieces are joined as soon as they extend the leading run, so in-order arrival copies each
  // byte once into a buffer reserved for the whole frame; only pieces ahead of the run wait.
  struct Partial {
    bool keyframe = false;
    std::uint64_t captureNs = 0;
    std::uint16_t count = 0;
    std::uint16_t present = 0;
    std::uint16_t ready = 0;            // pieces 0..ready-1 are in `joined`
    Bytes joined;
    std::vector<std::size_t> sizes;     // by index, for replacing a joined piece
    std::vector<std::uint8_t> has;      // by index: 1 when a piece arrived (payloads may be empty)
    std::vector<SharedBytes> ahead;     // by index, pieces past the leading run; sized on first use
  };
  struct Gap {
    double since = 0;
    std::optional<double> asked;
    std::int64_t tries = 0;
  };

  // While streaming, a piece that extends the leading run of `next`, with no newer frame seen and
  // the frame not completed by it, can change nothing but that frame: it is joined at once,
  // without the gap, drain and trim passes. False when the general path must run.
  bool appendInOrder(const VideoFragment& fragment);
  static void store(Partial& p, std::uint16_t index, SharedBytes&& payload);
  // Joins the piece at `ready` and every piece waiting right behind it.
  static void append(Partial& p, const SharedBytes& payload);
  void noteGaps(double now);
  void noteGap(std::uint32_t frame, double now);
  void trim();
  std::vector<AssembledFrame> drain(double now);
  void giveUp();
  // Position in frame order relative to the newest frame seen: smaller is older.
  std::int32_t rank(std::uint32_t frame) const;

  double patience_ = 0.08;
  double retryAfter_ = 0.02;
  bool needsKeyframe_ = false;
  std::int64_t framesDropped_ = 0;
  std::uint32_t received_ = 0;
  std::uint32_t missing_ = 0;
  std::unordered_map<std::uint32_t, Partial> partial_;
  std::unordered_map<std::uint32_t, AssembledFrame> held_;
  std::unordered_map<std::uint32_t, Gap> gaps_;
  std::optional<std::uint32_t> next_;
  std::optional<std::uint32_t> newest_;
};

}  // namespace qx
