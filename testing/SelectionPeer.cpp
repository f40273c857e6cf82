/*
 * Owns the X11 CLIPBOARD selection through an unmapped window and answers paste requests the way
 * the test's options say. The constructor connects, takes the selection and starts a thread, where
 * loop waits on the connection and two eventfds and passes selection requests to serve. A direct
 * answer is finished there; for INCR, serve only announces the transfer and sendChunk follows as
 * the requestor deletes the property. Once the thread runs, only it uses the connection, while the
 * test's thread reads atomics and writes eventfds.
 */
#include "testing/SelectionPeer.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <xcb/xcb.h>

#include "platform/input/XConnection.hpp"

namespace qx::testing {
namespace {

// Creates the atom when the server does not have it yet; a failed request yields XCB_ATOM_NONE.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r != nullptr ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return a;
}

}  // namespace

// Holds what the thread works on. Its destructor also cleans up when the SelectionPeer constructor
// throws, since impl_ is complete by then; -1 marks an eventfd not opened yet.
struct SelectionPeer::Impl {
  Options options;
  xcb_connection_t* c = nullptr;
  xcb_window_t window = 0;
  int stop = -1;
  xcb_atom_t clipboard = 0, targets = 0, incr = 0, type = 0;
  // The INCR send in progress.
  xcb_window_t requestor = 0;
  xcb_atom_t property = 0;
  std::size_t offset = 0;
  bool sending = false;
  std::atomic<int> chunksSent{0};
  std::atomic<bool> resumed{false};
  int wake = -1;

  ~Impl() {
    if (c != nullptr) xcb_disconnect(c);
    if (stop >= 0) ::close(stop);
    if (wake >= 0) ::close(wake);
  }

  // Ends a conversion for the requestor: prop names the property with the answer, and
  // XCB_ATOM_NONE means refused. The property has to be written before this call, because the
  // requestor reads it on this event.
  void notify(const xcb_selection_request_event_t& r, xcb_atom_t prop) {
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = r.time;
    n.requestor = r.requestor;
    n.selection = r.selection;
    n.target = r.target;
    n.property = prop;
    xcb_send_event(c, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
  }

  // Writes the next piece; an empty one marks the end of an INCR transfer. With 10 bytes of data
  // and chunks of 4 the sizes are 4, 4, 2 and 0, so chunksSent ends at 4 and sending turns false
  // only after the empty write.
  void sendChunk() {
    const std::size_t n = std::min(options.incrChunk, options.data.size() - offset);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, type, 8, static_cast<std::uint32_t>(n),
                        options.data.data() + offset);
    offset += n;
    ++chunksSent;
    if (n == 0) sending = false;
  }

  void serve(const xcb_selection_request_event_t& r, std::atomic<std::size_t>& requests) {
    ++requests;
    if (options.silent) return;
    // Older requestors may name no property; the target atom then doubles as the property name.
    const xcb_atom_t prop = r.property == XCB_ATOM_NONE ? r.target : r.property;
    if (r.target == targets) {
      const xcb_atom_t list[] = {targets, type};
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, prop, XCB_ATOM_ATOM, 32, 2, list);
      notify(r, prop);
      return;
    }
    if (r.target != type) {
      notify(r, XCB_ATOM_NONE);
      return;
    }
    if (options.incrChunk == 0) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, prop, type, 8,
                          static_cast<std::uint32_t>(options.data.size()), options.data.data());
      notify(r, prop);
      return;
    }
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Property events must be selected before the requestor hears of the transfer, or its first
    // delete, which asks for the first chunk, could go unseen.
    xcb_change_window_attributes(c, r.requestor, XCB_CW_EVENT_MASK, &mask);
    const auto size = static_cast<std::uint32_t>(options.data.size());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, prop, incr, 32, 1, &size);
    notify(r, prop);
    requestor = r.requestor;
    property = prop;
    offset = 0;
    chunksSent = 0;
    sending = true;
  }

  void loop(std::atomic<std::size_t>& requests) {
    for (;;) {
      // The replies awaited in the constructor can leave events queued inside xcb, where poll does
      // not see them; the 100 ms limit bounds how long those wait.
      pollfd fds[3] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {stop, POLLIN, 0}, {wake, POLLIN, 0}};
      ::poll(fds, 3, 100);
      if (fds[1].revents & POLLIN) return;
      if (xcb_connection_has_error(c) != 0) return;
      if (fds[2].revents & POLLIN) {
        std::uint64_t n = 0;
        [[maybe_unused]] const ssize_t r = ::read(wake, &n, sizeof n);
        if (sending && !resumed.exchange(true)) sendChunk();
      }
      while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
        const std::uint8_t kind = e->response_type & 0x7f;
        if (kind == XCB_SELECTION_REQUEST) {
          serve(*reinterpret_cast<xcb_selection_request_event_t*>(e), requests);
        } else if (kind == XCB_PROPERTY_NOTIFY) {
          const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
          // The delete of the INCR announcement brings the first chunk, with chunksSent still 0.
          // When stalling, the next delete finds chunksSent at 1 and is passed over until resumed
          // is set.
          if (sending && p->window == requestor && p->atom == property && p->state == XCB_PROPERTY_DELETE &&
              !(options.stallAfterFirstChunk && chunksSent >= 1 && !resumed))
            sendChunk();
        }
        std::free(e);
      }
      xcb_flush(c);
    }
  }
};

SelectionPeer::SelectionPeer(const std::string& display, Options options) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.options = std::move(options);
  int screenNumber = 0;
  m.c = xconn::connect(display, &screenNumber);
  if (xcb_connection_has_error(m.c) != 0) throw std::runtime_error("SelectionPeer: cannot connect to " + display);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m.c)).data;
  m.clipboard = intern(m.c, "CLIPBOARD");
  m.targets = intern(m.c, "TARGETS");
  m.incr = intern(m.c, "INCR");
  switch (m.options.type) {
    case Type::utf8: m.type = intern(m.c, "UTF8_STRING"); break;
    case Type::string: m.type = XCB_ATOM_STRING; break;
    case Type::compoundText: m.type = intern(m.c, "COMPOUND_TEXT"); break;
  }
  m.window = xcb_generate_id(m.c);
  xcb_create_window(m.c, XCB_COPY_FROM_PARENT, m.window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_set_selection_owner(m.c, m.window, m.clipboard, XCB_CURRENT_TIME);
  // Taking a selection reports no result of its own, so the owner is read back.
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(m.c, xcb_get_selection_owner(m.c, m.clipboard), nullptr);
  const bool ours = owner != nullptr && owner->owner == m.window;
  std::free(owner);
  if (!ours) throw std::runtime_error("SelectionPeer: cannot own CLIPBOARD");
  m.stop = ::eventfd(0, EFD_CLOEXEC);
  m.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  Impl* raw = impl_.get();
  thread_ = std::thread([this, raw] { raw->loop(requests_); });
}

std::size_t SelectionPeer::chunksSent() const { return static_cast<std::size_t>(impl_->chunksSent.load()); }

void SelectionPeer::resume() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(impl_->wake, &one, sizeof one);
}

SelectionPeer::~SelectionPeer() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(impl_->stop, &one, sizeof one);
  // The thread uses impl_ and requests_, so it has to end before the members are destroyed.
  if (thread_.joinable()) thread_.join();
}

}  // namespace qx::testing
