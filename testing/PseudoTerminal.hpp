#pragma once
// A pseudo-terminal pair for a child's standard input: the child gets the terminal end (with the
// line discipline a person's terminal gives it), the test types on the other end.
//
//   auto tty = PseudoTerminal::open();
//   QX_REQUIRE_OR_SKIP(tty.has_value(), "no pseudo-terminal");
//   options.passFd = tty->terminal(); options.passAs = 0;
//   auto child = ChildProcess::spawn(options);
//   tty->closeTerminal();  // the child holds its own copy
//   tty->type("yes\n");
#include <optional>
#include <string>

namespace qx::testing {

class PseudoTerminal {
 public:
  // None when the system gives no pseudo-terminal.
  static std::optional<PseudoTerminal> open();
  PseudoTerminal(PseudoTerminal&& other) noexcept;
  PseudoTerminal& operator=(PseudoTerminal&&) = delete;
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  ~PseudoTerminal();

  int terminal() const { return terminal_; }
  void closeTerminal();
  // Writes the text whole; false when it could not.
  bool type(const std::string& text) const;

 private:
  PseudoTerminal(int master, int terminal) : master_(master), terminal_(terminal) {}
  int master_ = -1;
  int terminal_ = -1;
};

}  // namespace qx::testing
