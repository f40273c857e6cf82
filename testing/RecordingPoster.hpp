/*
 * Collects what is posted into a list in memory and prints events in readable form when an
 * assertion fails. Posted events and release markers share one vector of variants, so their
 * relative order is kept for entries(), while events() filters the markers out. Nothing here takes
 * a lock, so a test with several threads must order the calls and reads itself.
 */
#pragma once
// An EventPoster for tests: keeps every posted event, and a marker where releaseEverything was
// called, in order. Flushes are counted, not recorded.
#include <cstddef>
#include <ostream>
#include <type_traits>
#include <variant>
#include <vector>

#include "kit/media/EventPoster.hpp"

namespace qx::testing {

class RecordingPoster final : public EventPoster {
 public:
  // Has no fields, so two markers are always equal; the comparison is there so that whole entry
  // lists can be compared with ==.
  struct ReleaseEverything {
    friend bool operator==(const ReleaseEverything&, const ReleaseEverything&) = default;
  };
  using Entry = std::variant<PostedEvent, ReleaseEverything>;

  void post(const PostedEvent& event) override { entries_.emplace_back(event); }
  void flush() override { ++flushes_; }
  void releaseEverything() override { entries_.emplace_back(ReleaseEverything{}); }

  // A reference to the live list: later posts change it and clear() empties it. events() returns a
  // copy instead.
  const std::vector<Entry>& entries() const { return entries_; }
  // The posted events alone, in order.
  std::vector<PostedEvent> events() const {
    // get_if gives null for a marker, so post A, release, post B comes out as A, B.
    std::vector<PostedEvent> out;
    for (const Entry& e : entries_)
      if (const auto* p = std::get_if<PostedEvent>(&e)) out.push_back(*p);
    return out;
  }
  std::size_t flushes() const { return flushes_; }
  void clear() {
    entries_.clear();
    flushes_ = 0;
  }

 private:
  std::vector<Entry> entries_;
  std::size_t flushes_ = 0;
};

}  // namespace qx::testing

namespace qx {

// Sits in qx rather than qx::testing because googletest finds PrintTo through the namespaces of
// the printed type. The number base sticks to a stream, so each std::hex is followed by std::dec;
// flags of 16 print as 0x10 and later numbers stay decimal.
inline void PrintTo(const PostedEvent& event, std::ostream* out) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, PostedMouse>) {
          *out << "mouse(type " << e.type << " at " << e.point.x << "," << e.point.y << " button " << int(e.button)
               << " delta " << e.deltaX << "," << e.deltaY << " click ";
          // A missing click state prints as "-", whereas a missing scroll or momentum phase prints
          // as -1.
          if (e.clickState) *out << *e.clickState;
          else *out << "-";
          *out << " flags 0x" << std::hex << e.flags << std::dec << ")";
        } else if constexpr (std::is_same_v<T, PostedScroll>) {
          *out << "scroll(" << e.wheel1 << "," << e.wheel2 << " phase " << e.scrollPhase.value_or(-1) << " momentum "
               << e.momentumPhase.value_or(-1) << " flags 0x" << std::hex << e.flags << std::dec << ")";
        } else if constexpr (std::is_same_v<T, PostedKey>) {
          *out << "key(" << e.code << (e.down ? " down" : " up") << " flags 0x" << std::hex << e.flags << std::dec
               << ")";
        } else if constexpr (std::is_same_v<T, PostedFlags>) {
          *out << "flagsChanged(" << e.code << (e.down ? " down" : " up") << " flags 0x" << std::hex << e.flags
               << std::dec << ")";
        } else if constexpr (std::is_same_v<T, PostedText>) {
          *out << "text(" << (e.down ? "down \"" : "up \"") << e.text << "\")";
        } else if constexpr (std::is_same_v<T, PostedSystem>) {
          *out << "system(subtype " << e.subtype << " data1 0x" << std::hex << e.data1 << std::dec << " data2 "
               << e.data2 << ")";
        }
      },
      event);
}

}  // namespace qx
