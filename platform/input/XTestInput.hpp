#pragma once
// Input injection through XTEST on a connection of its own: absolute motion on the root,
// buttons and keys by X number. Requests are only queued; flush() sends them and sync() waits
// until the server has handled them. After a lost connection every call is a no-op and every
// query gives its empty answer.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx {

struct XDisplayRect {
  std::uint32_t id = 0;  // the RandR monitor's name atom
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const XDisplayRect&, const XDisplayRect&) = default;
};

class XTestInput {
 public:
  // Whether the display opens and offers XTEST 2.2 or later: the permission to post input.
  static bool available(const std::string& display);
  // Nothing when the display does not open or lacks XTEST 2.2.
  static std::unique_ptr<XTestInput> open(const std::string& display);
  ~XTestInput();
  XTestInput(const XTestInput&) = delete;
  XTestInput& operator=(const XTestInput&) = delete;

  void motion(std::int16_t x, std::int16_t y);
  void button(std::uint8_t button, bool press);
  void key(std::uint8_t keycode, bool press);
  void flush();
  // A round trip: true when the server has handled everything sent before; the events it
  // sent before are handled too.
  bool sync();
  bool connected() const;

  // The pointer on the root, read on this connection so that it sees our own motion; (0, 0)
  // on error.
  std::pair<std::int32_t, std::int32_t> pointer();
  // The root's size, read again after a monitor change.
  std::uint32_t rootWidth();
  std::uint32_t rootHeight();
  // The active monitors in root coordinates; empty on error.
  std::vector<XDisplayRect> displays();
  // Bumped by every monitor change the server reports; polls the connection without blocking.
  std::uint64_t displayGeneration();
  // Handles every event that has arrived, without blocking; read false takes only those
  // already read from the socket.
  void pump(bool read = true);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit XTestInput(std::unique_ptr<Impl> impl);
  void refreshRoot();
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx
