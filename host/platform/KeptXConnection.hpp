#pragma once
// One XCB connection kept for repeated readings, opened again when it broke.
#include <string>

struct xcb_connection_t;

namespace qx {

class KeptXConnection {
 public:
  // display: the X display name; empty means none (every reading fails).
  explicit KeptXConnection(std::string display);
  ~KeptXConnection();
  KeptXConnection(const KeptXConnection&) = delete;
  KeptXConnection& operator=(const KeptXConnection&) = delete;

  // The connection, reopened when broken; null when the display cannot be reached.
  xcb_connection_t* get();
  unsigned root() const { return root_; }
  // Grows with every new connection: what was learnt on an older one is stale.
  unsigned generation() const { return generation_; }
  // Drops a connection that a failed request showed to be broken.
  void checkBroken();

 private:
  void close();
  std::string display_;
  xcb_connection_t* c_ = nullptr;
  unsigned root_ = 0;
  unsigned generation_ = 0;
};

}  // namespace qx
