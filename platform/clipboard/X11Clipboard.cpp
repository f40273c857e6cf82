#include "platform/clipboard/X11Clipboard.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "platform/clipboard/SelectionTransfer.hpp"
#include "platform/input/XConnection.hpp"

namespace qx {
namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

void writeStdout(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
}

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  if (r == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t a = r->atom;
  std::free(r);
  return a;
}

struct Command {
  enum class Kind { set, get, stop } kind;
  std::string text;
  std::promise<std::optional<std::string>> done;
};

// One INCR send to a requestor.
struct Outgoing {
  xcb_window_t requestor = 0;
  xcb_atom_t property = 0;
  xcb_atom_t type = 0;
  std::shared_ptr<const std::string> data;
  std::size_t offset = 0;
  bool finished = false;  // the zero-length chunk is out
  Clock::time_point lastActivity;
};

}  // namespace

struct X11Clipboard::Impl {
  Log log;
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  xcb_window_t window = 0;
  int wake = -1;
  std::thread thread;

  std::mutex mutex;  // guards commands and owns
  std::deque<std::unique_ptr<Command>> commands;
  bool alive = true;
  bool ownsNow = false;

  // Atoms.
  xcb_atom_t CLIPBOARD = 0, TARGETS = 0, TIMESTAMP = 0, UTF8 = 0, TEXT = 0, PLAIN = 0, INCR = 0, MULTIPLE = 0,
             INTEGER = XCB_ATOM_INTEGER, ATOM = XCB_ATOM_ATOM, STRING = XCB_ATOM_STRING, RECEIVE = 0, STAMP = 0;

  // What we own.
  std::shared_ptr<const std::string> text;
  xcb_timestamp_t ownTime = 0;
  std::list<Outgoing> outgoing;

  // The set or get waiting for a server timestamp, and when the whole operation gives up.
  std::unique_ptr<Command> stamping;
  Clock::time_point deadline;

  // The read in progress, on a window of its own: an owner that resumes a stalled transfer
  // later writes to a window that is gone, never into a newer read.
  std::unique_ptr<Command> reading;
  xcb_window_t readWindow = 0;
  std::optional<SelectionTransfer> transfer;
  xcb_timestamp_t readTime = 0;
  xcb_atom_t readTarget = 0;
  Clock::time_point readDeadline;

  ~Impl() {
    if (c != nullptr) xcb_disconnect(c);
    if (wake >= 0) ::close(wake);
  }

  bool ok() const { return xcb_connection_has_error(c) == 0; }

  void flush() { xcb_flush(c); }

  // --- owning ---

  void startStamp(std::unique_ptr<Command> cmd) {
    if (stamping) stamping->done.set_value(std::nullopt);
    stamping = std::move(cmd);
    deadline = Clock::now() + readTimeout;
    // A zero-length append makes a PropertyNotify whose time is the server's now.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, STAMP, XCB_ATOM_INTEGER, 32, 0, nullptr);
  }

  void stamped(xcb_timestamp_t time) {
    std::unique_ptr<Command> cmd = std::move(stamping);
    if (!cmd) return;
    if (cmd->kind == Command::Kind::set) {
      finishSet(std::move(cmd), time);
    } else {
      beginRead(std::move(cmd), time);
    }
  }

  void finishSet(std::unique_ptr<Command> cmd, xcb_timestamp_t time) {
    xcb_set_selection_owner(c, window, CLIPBOARD, time);
    xcb_get_selection_owner_reply_t* r =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, CLIPBOARD), nullptr);
    const bool ours = r != nullptr && r->owner == window;
    std::free(r);
    if (ours) {
      text = std::make_shared<const std::string>(std::move(cmd->text));
      ownTime = time;
    } else {
      text.reset();
      log("{\"event\":\"cannot own the clipboard\",\"t\":\"clipboard\"}");
    }
    {
      std::lock_guard lock(mutex);
      ownsNow = ours;
    }
    cmd->done.set_value(std::nullopt);
  }

  void refuse(const xcb_selection_request_event_t& r) { notify(r, XCB_ATOM_NONE); }

  void notify(const xcb_selection_request_event_t& r, xcb_atom_t property) {
    xcb_selection_notify_event_t n;
    std::memset(&n, 0, sizeof n);
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = r.time;
    n.requestor = r.requestor;
    n.selection = r.selection;
    n.target = r.target;
    n.property = property;
    xcb_send_event(c, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
  }

  void serve(const xcb_selection_request_event_t& r) {
    const xcb_atom_t property = r.property == XCB_ATOM_NONE ? r.target : r.property;
    // A request naming our own window (only a forged one can) would have us change our own
    // event mask and end up deaf to our own properties.
    if (!text || r.selection != CLIPBOARD || r.owner != window || r.requestor == window ||
        (r.time != XCB_CURRENT_TIME && r.time < ownTime)) {
      refuse(r);
      return;
    }
    if (r.target == TARGETS) {
      const xcb_atom_t targets[] = {TARGETS, TIMESTAMP, UTF8, TEXT, PLAIN, STRING};
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, property, ATOM, 32, std::size(targets), targets);
      notify(r, property);
      return;
    }
    if (r.target == TIMESTAMP) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, property, INTEGER, 32, 1, &ownTime);
      notify(r, property);
      return;
    }
    std::shared_ptr<const std::string> data;
    xcb_atom_t type = 0;
    if (r.target == UTF8 || r.target == TEXT) {
      data = text;
      type = UTF8;
    } else if (r.target == PLAIN) {
      data = text;
      type = PLAIN;
    } else if (r.target == STRING) {
      data = std::make_shared<const std::string>(SelectionTransfer::utf8ToLatin1(*text));
      type = STRING;
    } else {
      refuse(r);  // MULTIPLE and everything else
      return;
    }
    if (data->size() <= chunkBytes) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, property, type, 8,
                          static_cast<std::uint32_t>(data->size()), data->data());
      notify(r, property);
      return;
    }
    if (outgoing.size() >= maxTransfers) {
      refuse(r);
      return;
    }
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, r.requestor, XCB_CW_EVENT_MASK, &mask);
    const auto size = static_cast<std::uint32_t>(data->size());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, property, INCR, 32, 1, &size);
    notify(r, property);
    outgoing.push_back(Outgoing{r.requestor, property, type, std::move(data), 0, false, Clock::now()});
  }

  // The requestor deleted the property: the next chunk, then the empty one.
  void sendNext(std::list<Outgoing>::iterator it) {
    Outgoing& o = *it;
    if (o.finished) {
      outgoing.erase(it);
      return;
    }
    const std::size_t n = std::min(chunkBytes, o.data->size() - o.offset);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, o.requestor, o.property, o.type, 8, static_cast<std::uint32_t>(n),
                        o.data->data() + o.offset);
    o.offset += n;
    if (n == 0) o.finished = true;
    o.lastActivity = Clock::now();
    if (o.finished) {
      const xcb_window_t requestor = o.requestor;
      outgoing.erase(it);
      // Another transfer to the same window still needs its PropertyNotify events.
      const bool more = std::any_of(outgoing.begin(), outgoing.end(),
                                    [&](const Outgoing& other) { return other.requestor == requestor; });
      if (!more) {
        const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &none);
      }
    }
  }

  void dropTransfersOf(xcb_window_t window) {
    outgoing.remove_if([&](const Outgoing& o) { return o.requestor == window; });
  }

  // --- reading ---

  void beginRead(std::unique_ptr<Command> cmd, xcb_timestamp_t time) {
    finishRead(std::nullopt);  // one read at a time
    reading = std::move(cmd);
    readTime = time;
    readDeadline = deadline;
    transfer.reset();
    readWindow = xcb_generate_id(c);
    const std::uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, readWindow, root, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    convert(UTF8);
  }

  void convert(xcb_atom_t target) {
    readTarget = target;
    xcb_convert_selection(c, readWindow, CLIPBOARD, target, RECEIVE, readTime);
  }

  void finishRead(std::optional<std::string> result) {
    if (!reading) return;
    reading->done.set_value(std::move(result));
    reading.reset();
    transfer.reset();
    xcb_destroy_window(c, readWindow);
    readWindow = 0;
  }

  // Reads the property as far as the transfer wants now.
  void readProperty() {
    while (transfer) {
      xcb_get_property_reply_t* r = xcb_get_property_reply(
          c, xcb_get_property(c, 1, readWindow, RECEIVE, XCB_GET_PROPERTY_TYPE_ANY, transfer->offset(),
                              SelectionTransfer::sliceLongs),
          nullptr);
      if (r == nullptr) {
        finishRead(std::nullopt);
        return;
      }
      const auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(r));
      const int length = xcb_get_property_value_length(r);
      const auto step = transfer->onProperty(r->type, r->format,
                                             std::span(bytes, static_cast<std::size_t>(std::max(length, 0))),
                                             r->bytes_after);
      std::free(r);
      switch (step) {
        case SelectionTransfer::Step::readSlice: continue;
        // GetProperty already deleted the whole value: deleting again could drop the next chunk.
        case SelectionTransfer::Step::awaitChunk: return;
        case SelectionTransfer::Step::done: finishRead(transfer->result()); return;
      }
    }
  }

  void selectionNotify(const xcb_selection_notify_event_t& n) {
    if (!reading || n.requestor != readWindow || n.selection != CLIPBOARD) return;
    if (transfer || n.time != readTime || n.target != readTarget) {
      // A late answer to an earlier request of this read.
      if (n.property != XCB_ATOM_NONE) xcb_delete_property(c, readWindow, n.property);
      return;
    }
    if (n.property == XCB_ATOM_NONE) {
      if (readTarget == UTF8) convert(STRING);
      else finishRead(std::nullopt);
      return;
    }
    transfer.emplace(SelectionTransfer::Atoms{UTF8, STRING, INCR}, seconds(Clock::now()));
    readProperty();
  }

  // --- events and commands ---

  void handle(const xcb_generic_event_t* e) {
    switch (e->response_type & 0x7f) {
      case 0: {
        const auto* err = reinterpret_cast<const xcb_generic_error_t*>(e);
        if (err->error_code == XCB_WINDOW) dropTransfersOf(err->resource_id);
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
        if (p->window == window && p->atom == STAMP) {
          stamped(p->time);
        } else if (reading && p->window == readWindow && p->atom == RECEIVE &&
                   p->state == XCB_PROPERTY_NEW_VALUE) {
          // While the read waits for its SelectionNotify, the value comes first: leave it.
          if (transfer && transfer->incremental()) readProperty();
        } else if (p->state == XCB_PROPERTY_DELETE) {
          for (auto it = outgoing.begin(); it != outgoing.end(); ++it)
            if (it->requestor == p->window && it->property == p->atom) {
              sendNext(it);
              break;
            }
        }
        break;
      }
      case XCB_SELECTION_REQUEST:
        serve(*reinterpret_cast<const xcb_selection_request_event_t*>(e));
        break;
      case XCB_SELECTION_NOTIFY:
        selectionNotify(*reinterpret_cast<const xcb_selection_notify_event_t*>(e));
        break;
      case XCB_SELECTION_CLEAR: {
        const auto* s = reinterpret_cast<const xcb_selection_clear_event_t*>(e);
        if (s->selection == CLIPBOARD) {
          text.reset();
          std::lock_guard lock(mutex);
          ownsNow = false;
        }
        break;
      }
      case XCB_DESTROY_NOTIFY:
        dropTransfersOf(reinterpret_cast<const xcb_destroy_notify_event_t*>(e)->window);
        break;
      default: break;
    }
  }

  bool stillOwner() {
    xcb_get_selection_owner_reply_t* r =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, CLIPBOARD), nullptr);
    const bool ours = r != nullptr && r->owner == window;
    std::free(r);
    return ours;
  }

  bool runCommand(std::unique_ptr<Command> cmd) {
    switch (cmd->kind) {
      case Command::Kind::stop: cmd->done.set_value(std::nullopt); return false;
      case Command::Kind::set: startStamp(std::move(cmd)); return true;
      case Command::Kind::get:
        // Our SelectionClear may still be on its way: ask the server who owns it now.
        if (text && !stillOwner()) {
          text.reset();
          std::lock_guard lock(mutex);
          ownsNow = false;
        }
        if (text) {
          cmd->done.set_value(*text);
        } else {
          startStamp(std::move(cmd));
        }
        return true;
    }
    return true;
  }

  void expire() {
    const auto now = Clock::now();
    if (reading && now >= readDeadline) finishRead(std::nullopt);
    if (stamping && now >= deadline) {
      stamping->done.set_value(std::nullopt);
      stamping.reset();
    }
    outgoing.remove_if([&](const Outgoing& o) { return now - o.lastActivity >= transferIdle; });
  }

  int pollTimeout() const {
    auto next = Clock::now() + std::chrono::seconds(1);
    if (reading) next = std::min(next, readDeadline);
    if (stamping) next = std::min(next, deadline);
    for (const auto& o : outgoing) next = std::min(next, o.lastActivity + transferIdle);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1;
    return static_cast<int>(std::clamp<long long>(ms, 0, 1000));
  }

  void loop() {
    bool running = true;
    while (running && ok()) {
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake, POLLIN, 0}};
      ::poll(fds, 2, pollTimeout());
      if (fds[1].revents & POLLIN) {
        std::uint64_t n = 0;
        [[maybe_unused]] const ssize_t r = ::read(wake, &n, sizeof n);
      }
      std::deque<std::unique_ptr<Command>> todo;
      {
        std::lock_guard lock(mutex);
        todo.swap(commands);
      }
      for (auto& cmd : todo) {
        if (!running) {
          cmd->done.set_value(std::nullopt);
          continue;
        }
        running = runCommand(std::move(cmd));
      }
      while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
        handle(e);
        std::free(e);
      }
      expire();
      flush();
    }
    // Whatever still waits gets its empty answer.
    std::lock_guard lock(mutex);
    alive = false;
    ownsNow = false;
    for (auto& cmd : commands) cmd->done.set_value(std::nullopt);
    commands.clear();
    if (stamping) stamping->done.set_value(std::nullopt);
    if (reading) reading->done.set_value(std::nullopt);
    stamping.reset();
    reading.reset();
  }

  std::optional<std::string> send(Command::Kind kind, std::string text, std::chrono::milliseconds timeout) {
    auto cmd = std::make_unique<Command>();
    cmd->kind = kind;
    cmd->text = std::move(text);
    auto future = cmd->done.get_future();
    {
      std::lock_guard lock(mutex);
      if (!alive) return std::nullopt;
      commands.push_back(std::move(cmd));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(wake, &one, sizeof one);
    if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return future.get();
  }
};

X11Clipboard::X11Clipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Clipboard::~X11Clipboard() {
  impl_->send(Command::Kind::stop, {}, std::chrono::seconds(2));
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::shared_ptr<X11Clipboard> X11Clipboard::open(const std::string& display, Log log) {
  auto impl = std::make_unique<Impl>();
  impl->log = log ? std::move(log) : Log(writeStdout);
  int screenNumber = 0;
  impl->c = xconn::connect(display, &screenNumber);
  if (!impl->ok()) return nullptr;
  const xcb_screen_t* screen = nullptr;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(impl->c));
  for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it))
    if (i == screenNumber) screen = it.data;
  if (screen == nullptr) return nullptr;
  Impl& m = *impl;
  m.root = screen->root;
  m.CLIPBOARD = intern(m.c, "CLIPBOARD");
  m.TARGETS = intern(m.c, "TARGETS");
  m.TIMESTAMP = intern(m.c, "TIMESTAMP");
  m.UTF8 = intern(m.c, "UTF8_STRING");
  m.TEXT = intern(m.c, "TEXT");
  m.PLAIN = intern(m.c, "text/plain;charset=utf-8");
  m.INCR = intern(m.c, "INCR");
  m.MULTIPLE = intern(m.c, "MULTIPLE");
  m.RECEIVE = intern(m.c, "QX_CLIPBOARD_RECEIVE");
  m.STAMP = intern(m.c, "QX_CLIPBOARD_STAMP");
  m.window = xcb_generate_id(m.c);
  const std::uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(m.c, XCB_COPY_FROM_PARENT, m.window, screen->root, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_flush(m.c);
  if (!m.ok()) return nullptr;
  m.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m.wake < 0) return nullptr;
  Impl* raw = impl.get();
  raw->thread = std::thread([raw] { raw->loop(); });
  return std::shared_ptr<X11Clipboard>(new X11Clipboard(std::move(impl)));
}

void X11Clipboard::set(const std::string& text) {
  impl_->send(Command::Kind::set, std::string(SelectionTransfer::cutAtBoundary(text, maxBytes)), setTimeout);
}

std::optional<std::string> X11Clipboard::get() {
  return impl_->send(Command::Kind::get, {}, readTimeout + std::chrono::milliseconds(100));
}

bool X11Clipboard::owned() {
  std::lock_guard lock(impl_->mutex);
  return impl_->ownsNow;
}

}  // namespace qx
