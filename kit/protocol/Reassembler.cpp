/*
 * Takes each fragment along one of two routes: appendInOrder joins the next piece of the newest
 * frame directly, and the rest go through the full pass in receive. There a completed frame moves
 * from partial_ to held_, noteGaps marks overdue frames, drain hands out the run starting at
 * next_, and trim bounds what stays in hand. Delivery starts at a keyframe, and again at one after
 * giveUp. Patience is checked only while receiving, so nacks uses gaps_ but abandons nothing.
 */
#include "kit/protocol/Reassembler.hpp"

#include <algorithm>
#include <utility>

namespace qx {
namespace {

// Signed distance from a to b in wrapping frame order.
std::int32_t distance(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(b - a); }
// From 0xFFFFFFFF to 0 the distance is 1, so the frame before the wrap is the older one.
bool older(std::uint32_t a, std::uint32_t b) { return distance(a, b) > 0; }

}  // namespace

std::int32_t Reassembler::rank(std::uint32_t frame) const {
  return newest_ ? distance(*newest_, frame) : static_cast<std::int32_t>(frame);
}

bool Reassembler::assemblingKeyframe() const {
  return std::any_of(partial_.begin(), partial_.end(), [](const auto& e) { return e.second.keyframe; });
}

std::vector<AssembledFrame> Reassembler::receive(VideoFragment fragment, double now) {
  const std::uint32_t id = fragment.frameID;
  if (fragment.count == 0 || fragment.index >= fragment.count) return {};
  if (appendInOrder(fragment)) return {};
  if (next_ && older(id, *next_)) return {};
  if (held_.contains(id)) return {};

  // Comes before the count check below, so a fragment refused there can still advance newest_ and
  // make earlier frames overdue on the next full pass.
  if (!newest_ || older(*newest_, id)) newest_ = id;

  auto it = partial_.find(id);
  if (it == partial_.end()) {
    Partial p;
    p.keyframe = fragment.keyframe;
    p.captureNs = fragment.captureNs;
    p.count = fragment.count;
    // The count comes from the fragment, so the cap bounds what a single fragment can reserve.
    p.joined.reserve(std::min<std::size_t>(fragment.count, Packetizer::maxFragments) * Packetizer::maxPayload);
    p.sizes.assign(fragment.count, 0);
    p.has.assign(fragment.count, 0);
    it = partial_.emplace(id, std::move(p)).first;
  } else if (it->second.count != fragment.count) {
    return {};
  }

  Partial& p = it->second;
  if (!p.has[fragment.index]) {
    p.has[fragment.index] = 1;
    ++p.present;
    ++received_;
  }
  store(p, fragment.index, std::move(fragment.payload));

  if (p.present == p.count) {
    AssembledFrame frame{id, p.keyframe, p.captureNs, std::move(p.joined)};
    // Short pieces would leave most of the reservation unused for as long as the frame lives.
    if (frame.data.capacity() - frame.data.size() > Packetizer::maxPayload) frame.data.shrink_to_fit();
    partial_.erase(it);
    gaps_.erase(id);
    held_.emplace(id, std::move(frame));
  }

  noteGaps(now);
  // Drain before trimming: the fragment that completes `next` must release the frames waiting
  // behind it, not be thrown away as the oldest of too many in hand.
  auto out = drain(now);
  trim();
  return out;
}

bool Reassembler::appendInOrder(const VideoFragment& fragment) {
  if (!next_ || needsKeyframe_ || fragment.frameID != *next_ || newest_ != fragment.frameID) return false;
  // Usually the frame being joined is the only one in hand: no hashing needed to find it.
  const auto it = partial_.size() == 1 ? partial_.begin() : partial_.find(fragment.frameID);
  if (it == partial_.end() || it->first != fragment.frameID) return false;
  Partial& p = it->second;
  // The last outstanding piece is left to the full pass, which moves the frame to held_: with
  // count 5 and 4 present, 4 + 1 >= 5 refuses it here.
  if (p.count != fragment.count || fragment.index != p.ready || p.has[fragment.index] || p.present + 1 >= p.count)
    return false;
  p.has[fragment.index] = 1;
  ++p.present;
  ++received_;
  append(p, fragment.payload);
  return true;
}

void Reassembler::store(Partial& p, std::uint16_t index, SharedBytes&& payload) {
  if (index < p.ready) {
    // A repeat of a joined piece replaces it in place.
    std::size_t offset = 0;
    for (std::uint16_t i = 0; i < index; ++i) offset += p.sizes[i];
    const auto at = p.joined.begin() + static_cast<std::ptrdiff_t>(offset);
    if (payload.size() == p.sizes[index]) {
      std::copy(payload.begin(), payload.end(), at);
    } else {
      // With sizes 4, 4, 4, a 1-byte repeat of piece 1 replaces bytes 4 to 7 and shrinks the
      // joined data from 12 bytes to 9.
      const auto pos = p.joined.erase(at, at + p.sizes[index]);
      p.joined.insert(pos, payload.begin(), payload.end());
    }
    p.sizes[index] = payload.size();
    return;
  }
  if (index > p.ready) {
    if (p.ahead.empty()) p.ahead.resize(p.count);
    p.ahead[index] = std::move(payload);
    return;
  }
  append(p, payload);
}

void Reassembler::append(Partial& p, const SharedBytes& payload) {
  p.sizes[p.ready] = payload.size();
  p.joined.insert(p.joined.end(), payload.begin(), payload.end());
  ++p.ready;
  // A piece marked in `has` beyond the run was put in `ahead` by store, so `ahead` is sized here.
  // If 4, 2, 0 and 3 of 5 have arrived, piece 1 pulls in 2, 3 and 4.
  while (p.ready < p.count && p.has[p.ready]) {
    SharedBytes& next = p.ahead[p.ready];
    p.sizes[p.ready] = next.size();
    p.joined.insert(p.joined.end(), next.begin(), next.end());
    next = SharedBytes();
    ++p.ready;
  }
}

void Reassembler::noteGap(std::uint32_t frame, double now) {
  // Keeping the first entry stops later passes from restarting the frame's patience or counting
  // its missing pieces twice.
  if (gaps_.contains(frame)) return;
  gaps_.emplace(frame, Gap{now, std::nullopt, 0});
  auto it = partial_.find(frame);
  // A frame with 7 of 10 pieces adds 3; one with none adds 1, as its count is still unknown.
  missing_ += it == partial_.end() ? 1u : static_cast<std::uint32_t>(it->second.count - it->second.present);
}

void Reassembler::noteGaps(double now) {
  if (!newest_) return;
  if (!next_ || needsKeyframe_) {
    std::vector<std::uint32_t> candidates;
    for (const auto& [frame, p] : partial_)
      if (p.keyframe && older(frame, *newest_)) candidates.push_back(frame);
    for (std::uint32_t frame : candidates) noteGap(frame, now);
    return;
  }
  const std::int32_t d = distance(*next_, *newest_);
  // The newest frame itself is not overdue: next 1 and newest 3 note 1 and 2. Once next_ has
  // passed newest_, d is negative and nothing is noted.
  for (std::int32_t k = 0; k < std::min(d, reorderWindow); ++k) {
    const std::uint32_t frame = *next_ + static_cast<std::uint32_t>(k);
    if (!held_.contains(frame)) noteGap(frame, now);
  }
}

void Reassembler::trim() {
  // While streaming every frame in hand waits on `next`, so it is never the one discarded.
  const bool streaming = next_ && !needsKeyframe_;
  const std::uint32_t keep = next_.value_or(0);
  while (partial_.size() + held_.size() > maxInHand) {
    std::optional<std::uint32_t> oldest;
    for (const auto& e : partial_)
      if (!(streaming && e.first == keep) && (!oldest || rank(e.first) < rank(*oldest))) oldest = e.first;
    for (const auto& e : held_)
      if (!oldest || rank(e.first) < rank(*oldest)) oldest = e.first;
    if (held_.erase(*oldest) > 0)
      ++framesDropped_;
    else
      partial_.erase(*oldest);
    // A later pass can note the frame again with a fresh start time and request all of it.
    gaps_.erase(*oldest);
  }
  if (gaps_.size() > maxGaps) gaps_.clear();
}

// Needs newest_ set. With next_ at 1, frame 2 held and 3 partial, this counts two drops (1 and 2)
// and moves next_ to 4, so late fragments of all three are refused.
void Reassembler::giveUp() {
  framesDropped_ += 1 + static_cast<std::int64_t>(held_.size());
  held_.clear();
  partial_.clear();
  gaps_.clear();
  next_ = *newest_ + 1;
  needsKeyframe_ = true;
}

std::vector<AssembledFrame> Reassembler::drain(double now) {
  if (!next_ || needsKeyframe_) {
    std::optional<std::uint32_t> key;
    for (const auto& [frame, f] : held_)
      if (f.keyframe && (!key || rank(frame) > rank(*key))) key = frame;

    if (!key) {
      std::optional<std::uint32_t> building;
      for (const auto& [frame, p] : partial_)
        if (p.keyframe && (!building || rank(frame) < rank(*building))) building = frame;
      // No held frame is a keyframe here. With keyframe 5 under way, a held 3 can never be
      // delivered and goes, while 7 may follow 5 and waits.
      const auto dropped = std::erase_if(held_, [&](const auto& e) {
        return !e.second.keyframe && (!building || !older(*building, e.first));
      });
      if (dropped > 0) {
        framesDropped_ += static_cast<std::int64_t>(dropped);
        needsKeyframe_ = true;
      }
      for (auto it = gaps_.begin(); it != gaps_.end();) {
        if (now - it->second.since > patience_) {
          partial_.erase(it->first);
          it = gaps_.erase(it);
          needsKeyframe_ = true;
        } else {
          ++it;
        }
      }
      // Covers a stream that opens with an incomplete ordinary frame, where nothing was dropped
      // above to raise the flag.
      if (!next_ && newest_ && held_.empty() && !assemblingKeyframe()) needsKeyframe_ = true;
      return {};
    }

    framesDropped_ += static_cast<std::int64_t>(
        std::erase_if(held_, [&](const auto& e) { return older(e.first, *key); }));
    std::erase_if(partial_, [&](const auto& e) { return older(e.first, *key); });
    std::erase_if(gaps_, [&](const auto& e) { return older(e.first, *key); });
    next_ = *key;
    needsKeyframe_ = false;
  }

  std::vector<AssembledFrame> out;
  for (auto it = held_.find(*next_); it != held_.end(); it = held_.find(*next_)) {
    out.push_back(std::move(it->second));
    held_.erase(it);
    gaps_.erase(*next_);
    ++*next_;
  }

  if (newest_) {
    const std::int32_t d = distance(*next_, *newest_);
    if (d > 0) {
      const auto gap = gaps_.find(*next_);
      // Runs after the loop above, so frames released in this call are still returned. Next 1 and
      // newest 61 are 60 apart and give up at once, however young the gap.
      if (d >= reorderWindow || (gap != gaps_.end() && now - gap->second.since > patience_)) giveUp();
    }
  }
  return out;
}

std::vector<Reassembler::Nack> Reassembler::nacks(double now) {
  std::vector<std::uint32_t> frames;
  frames.reserve(gaps_.size());
  for (const auto& e : gaps_) frames.push_back(e.first);
  std::sort(frames.begin(), frames.end(), [&](std::uint32_t a, std::uint32_t b) { return rank(a) < rank(b); });

  std::vector<Nack> out;
  for (std::uint32_t frame : frames) {
    Gap& gap = gaps_[frame];
    if (gap.tries >= maxTries) continue;
    if (gap.asked && now - *gap.asked < retryAfter_) continue;
    Nack nack{frame, {}};
    if (auto it = partial_.find(frame); it != partial_.end()) {
      for (std::uint16_t i = 0; i < it->second.count; ++i)
        if (!it->second.has[i]) nack.missing.push_back(i);
    }
    // Returning a request uses up a try and restarts the retry interval, so each result has to be
    // sent. A gap out of tries stays in gaps_, where its age still counts towards patience.
    gap.asked = now;
    ++gap.tries;
    out.push_back(std::move(nack));
  }
  return out;
}

}  // namespace qx
