#pragma once
// Readable forms and tolerant comparison of recogniser outputs, for the touch tests.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "kit/controller/DirectTouch.hpp"
#include "kit/controller/PadGestures.hpp"

namespace qx::touchtest {

inline const char* text(PadGestures::Feedback f) {
  switch (f) {
    case PadGestures::Feedback::click: return "click";
    case PadGestures::Feedback::grab: return "grab";
    case PadGestures::Feedback::gesture: return "gesture";
  }
  return "?";
}

inline std::string text(const InputEvent& e) {
  std::ostringstream s;
  s << name(e) << "(";
  if (auto* b = std::get_if<ButtonEvent>(&e)) s << name(b->button) << (b->down ? ", down" : ", up");
  if (auto* c = std::get_if<ClickEvent>(&e)) s << name(c->button) << ", " << int(c->count);
  if (auto* g = std::get_if<GestureEvent>(&e)) s << name(g->gesture);
  if (auto* p = std::get_if<ScrollPhaseEvent>(&e)) s << (p->began ? "began" : "ended");
  if (auto* p = std::get_if<PointerAtEvent>(&e)) s << p->x << ", " << p->y;
  s << ")";
  return s.str();
}

inline std::string text(const PadGestures::Output& o) {
  std::ostringstream s;
  s.precision(17);
  if (auto* p = std::get_if<PadGestures::PointerOutput>(&o)) s << "pointer(" << p->dx << ", " << p->dy << ")";
  if (auto* p = std::get_if<PadGestures::ScrollOutput>(&o)) s << "scroll(" << p->dx << ", " << p->dy << ")";
  if (auto* e = std::get_if<PadGestures::EventOutput>(&o)) s << text(e->event);
  if (auto* f = std::get_if<PadGestures::FeedbackOutput>(&o)) s << "feedback(" << text(f->feedback) << ")";
  return s.str();
}

inline std::string text(const DirectTouch::Output& o) {
  if (auto* e = std::get_if<DirectTouch::EventOutput>(&o)) return text(e->event);
  return std::string("feedback(") + text(std::get<DirectTouch::FeedbackOutput>(o).feedback) + ")";
}

template <class Output>
std::string text(const std::vector<Output>& list) {
  std::string s = "[";
  for (std::size_t i = 0; i < list.size(); ++i) s += (i ? ", " : "") + text(list[i]);
  return s + "]";
}

// Amounts agree to 1e-9 relative (hand-computed values carry rounding); everything else exactly.
inline bool near(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); }

inline bool same(const PadGestures::Output& a, const PadGestures::Output& b) {
  if (a.index() != b.index()) return false;
  if (auto* p = std::get_if<PadGestures::PointerOutput>(&a)) {
    auto& q = std::get<PadGestures::PointerOutput>(b);
    return near(p->dx, q.dx) && near(p->dy, q.dy);
  }
  if (auto* p = std::get_if<PadGestures::ScrollOutput>(&a)) {
    auto& q = std::get<PadGestures::ScrollOutput>(b);
    return near(p->dx, q.dx) && near(p->dy, q.dy);
  }
  return a == b;
}

inline bool same(const DirectTouch::Output& a, const DirectTouch::Output& b) { return a == b; }

template <class Output>
bool same(const std::vector<Output>& a, const std::vector<Output>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace qx::touchtest
