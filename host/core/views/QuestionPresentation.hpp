#pragma once
// The two questions: a new device that asks to be let in, a known one that asks to connect.
#include <string_view>

#include "host/core/views/ViewText.hpp"

namespace qx {

struct QuestionLook {
  ViewText eyebrow;
  ViewText question;
  ViewText note;
  bool warning = false;  // the pairing question's shield before its note
  ViewText no;           // outline, left
  ViewText yes;          // filled cobalt, right
  friend bool operator==(const QuestionLook&, const QuestionLook&) = default;
};

QuestionLook pairingQuestion(std::string_view name);
QuestionLook connectQuestion(std::string_view name);

}  // namespace qx
