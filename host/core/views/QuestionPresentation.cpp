/*
 * Builds the texts of both questions from string keys. The device's name enters through named(),
 * which isolates it when drawn; keyed() supplies the fixed texts, and the pairing question alone
 * sets the warning.
 */
#include "host/core/views/QuestionPresentation.hpp"

namespace qx {

QuestionLook pairingQuestion(std::string_view name) {
  return QuestionLook{keyed("New device"), named("Let %@ in?", name),
                      keyed("Never let a device in because someone on the phone asks you to."), true, keyed("Refuse"),
                      keyed("Let in")};
}

QuestionLook connectQuestion(std::string_view name) {
  return QuestionLook{keyed("Ask first"), named("%@ wants to come in.", name),
                      keyed("Nothing reaches this Mac until you say yes."), false, keyed("Not now"), keyed("Let in")};
}

}  // namespace qx
