#pragma once
// The CLIPBOARD selection on X, owner and reader, on a connection and a thread of its own.
// Every wait is bounded: set() and get() return within their timeouts whatever the other
// clients do. PRIMARY is never used; contents are never logged.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qx {

class X11Clipboard {
 public:
  static constexpr std::size_t maxBytes = 1 << 20;
  static constexpr std::size_t chunkBytes = 64 * 1024;  // INCR chunks we send
  static constexpr std::size_t maxTransfers = 8;        // INCR sends at once
  static constexpr std::chrono::milliseconds readTimeout{500};
  static constexpr std::chrono::milliseconds setTimeout{500};
  static constexpr std::chrono::milliseconds transferIdle{2000};

  using Log = std::function<void(const std::string& line)>;

  // Nothing when the display does not open.
  static std::shared_ptr<X11Clipboard> open(const std::string& display, Log log = {});
  ~X11Clipboard();
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  // Owns CLIPBOARD with text (cut to maxBytes at a character boundary). Failure is silent
  // apart from one log line.
  void set(const std::string& text);
  // The selection's text as bytes: ours while we own it, else read from the owner within
  // readTimeout. Nothing without an owner, for a non-text answer, at the deadline or after a
  // lost connection.
  std::optional<std::string> get();
  // Whether we own CLIPBOARD now (as far as this client has heard).
  bool owned();

  struct Impl;

 private:
  explicit X11Clipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx
