/*
 * Holds both ends of a pseudo-terminal pair as descriptors in one movable object. A value of -1
 * marks an end that is closed or moved away, so neither closeTerminal() nor the destructor closes
 * it again.
 */
#include "testing/PseudoTerminal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace qx::testing {

std::optional<PseudoTerminal> PseudoTerminal::open() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return std::nullopt;
  const int terminal =
      ::grantpt(master) == 0 && ::unlockpt(master) == 0 ? ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  // A failed grantpt, unlockpt or open all arrive here as -1; no object owns the master yet, so it
  // is closed by hand.
  if (terminal < 0) {
    ::close(master);
    return std::nullopt;
  }
  return PseudoTerminal(master, terminal);
}

PseudoTerminal::PseudoTerminal(PseudoTerminal&& other) noexcept
    : master_(std::exchange(other.master_, -1)), terminal_(std::exchange(other.terminal_, -1)) {}

PseudoTerminal::~PseudoTerminal() {
  closeTerminal();
  if (master_ >= 0) ::close(master_);
}

void PseudoTerminal::closeTerminal() {
  if (terminal_ >= 0) ::close(terminal_);
  terminal_ = -1;
}

bool PseudoTerminal::type(const std::string& text) const {
  // A short write also gives false, though part of the text has then been sent.
  return ::write(master_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

}  // namespace qx::testing
