/*
 * Runs one web-socket connection as a chain of asynchronous steps on the queue's io_context:
 * resolve, TCP connect, TLS handshake for wss, upgrade, then a read loop beside a write queue. The
 * public object holds a shared Impl and moves its calls onto that context, where the connection's
 * phase and queues are used without a lock. Pending operations hold a shared_ptr to the
 * connection, so it can outlive its owner while a close is under way. Callbacks are posted rather
 * than called, and are discarded if the owner has closed or gone by the time they run.
 */
#include "platform/http/WebSocketClient.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <atomic>
#include <deque>

#include "platform/dispatch/AsioAccess.hpp"
#include "platform/http/ClientInternals.hpp"

namespace qx::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// What the public object talks to; one connection, kept alive by its pending handlers.
struct WebSocketClient::Impl {
  virtual ~Impl() = default;
  virtual void start() = 0;
  virtual bool send(bool text, std::vector<std::uint8_t> bytes) = 0;
  virtual void ping(std::function<void(bool)> done) = 0;
  virtual void close(std::uint16_t code) = 0;
  // The owner is gone: no callback runs again and the connection is dropped unless closing.
  virtual void abandon() = 0;
  // Callable from other threads: the public methods use it to find out whether they already run on
  // the queue.
  virtual asio::io_context& io() = 0;
  // Atomic because isOpen() reads it directly, without going through the queue.
  std::atomic<bool> open{false};
};

namespace {

// Moves forward only: connecting, open, closing, ended, with a jump to ended possible from
// connecting or open. Handlers test it first to learn whether something else finished the
// connection while they were pending.
enum class Phase : std::uint8_t { connecting, open, closing, ended };

// Pings and the close frame share one queue with the messages, which keeps them in the order they
// were asked for. The code matters only for close, the bytes only for text and binary.
struct Outgoing {
  enum class Kind : std::uint8_t { text, binary, ping, close } kind = Kind::binary;
  std::vector<std::uint8_t> bytes;
  std::uint16_t code = 0;
};

WebSocketError wsError(WebSocketError::Kind kind, std::string description) {
  return WebSocketError{kind, std::move(description)};
}

template <typename Stream>
class Connection final : public WebSocketClient::Impl, public std::enable_shared_from_this<Connection<Stream>> {
 public:
  // tls is dereferenced for plain streams too, so it must not be null; connect() fills it in
  // beforehand.
  Connection(asio::io_context& io, Url url, WebSocketClient::Callbacks callbacks, WebSocketClient::Options options,
             std::shared_ptr<const TlsContext> tls)
      : io_(io),
        url_(std::move(url)),
        callbacks_(std::move(callbacks)),
        options_(options),
        tls_(std::move(tls)),
        resolver_(io),
        connectTimer_(io),
        closeTimer_(io),
        ws_(makeStream(io, *tls_)) {}

  // Must come before start(), which then reports this error through end() without touching the
  // network.
  void refuse(WebSocketError error) { refusal_ = std::move(error); }

  asio::io_context& io() override { return io_; }

  void start() override {
    // The owner may have closed or dropped the client before the posted start ran; the phase is
    // then already ended.
    if (phase_ != Phase::connecting) return;
    if (refusal_) return end(WebSocketClient::Failed{*refusal_});
    auto self = this->shared_from_this();
    // This one timer spans resolving, connecting and both handshakes; it is cancelled when the
    // upgrade succeeds.
    connectTimer_.expires_after(options_.connectTimeout);
    connectTimer_.async_wait([self](error_code ec) {
      if (ec || self->phase_ != Phase::connecting) return;
      // The timer does not end the connection itself. Cutting the socket makes the pending step
      // fail, and its handler reaches failConnecting(), where this flag turns that step's error
      // into timedOut.
      self->timedOut_ = true;
      self->resolver_.cancel();
      self->shutSocket();
    });
    resolver_.async_resolve(url_.host, std::to_string(url_.effectivePort()),
                            [self](error_code ec, tcp::resolver::results_type r) { self->resolved(ec, std::move(r)); });
  }

  bool send(bool text, std::vector<std::uint8_t> bytes) override {
    if (phase_ == Phase::closing || phase_ == Phase::ended || silenced_) return false;
    // Only messages still waiting count. With 600 KiB queued, another 600 KiB would make 1200 and
    // is refused, yet a short text after it still fits under 1024.
    if (queuedMessages_ + 1 > WebSocketClient::maxQueuedMessages ||
        queuedBytes_ + bytes.size() > WebSocketClient::maxQueuedBytes) {
      return false;  // the newest is dropped
    }
    ++queuedMessages_;
    queuedBytes_ += bytes.size();
    outgoing_.push_back(Outgoing{text ? Outgoing::Kind::text : Outgoing::Kind::binary, std::move(bytes), 0});
    pump();
    return true;
  }

  void ping(std::function<void(bool)> done) override {
    if (phase_ != Phase::open || silenced_) {
      // Posted even though the answer is known, so that done never runs inside the caller's
      // ping().
      asio::post(io_, [self = this->shared_from_this(), done = std::move(done)] {
        if (!self->silenced_) done(false);
      });
      return;
    }
    // Registered before the ping is written, so the entry is there whenever the pong comes.
    pongs_.push_back(std::move(done));
    outgoing_.push_back(Outgoing{Outgoing::Kind::ping, {}, 0});
    pump();
  }

  void close(std::uint16_t code) override {
    // Set first: callbacks already posted but not yet run check this flag and are discarded too.
    silenced_ = true;
    open = false;
    // No web-socket exists yet to carry a close frame, so the attempt is just cut off.
    if (phase_ == Phase::connecting) {
      abort();
      return;
    }
    if (phase_ != Phase::open) return;
    phase_ = Phase::closing;
    outgoing_.push_back(Outgoing{Outgoing::Kind::close, {}, code});
    auto self = this->shared_from_this();
    // Bounds the wait for a peer that does not answer. Shutting the socket makes the pending
    // operations fail, which leads to end().
    closeTimer_.expires_after(WebSocketClient::closeGrace);
    closeTimer_.async_wait([self](error_code ec) {
      if (!ec) self->shutSocket();
    });
    pump();
  }

  void abandon() override {
    silenced_ = true;
    open = false;
    // A close already under way is left to finish; its handlers and timer keep the connection
    // alive without the owner.
    if (phase_ != Phase::closing) abort();
  }

 private:
  // The two stream types take different constructor arguments. Returning a temporary builds ws_ in
  // place, so the stream is not moved.
  static Stream makeStream(asio::io_context& io, const TlsContext& tls) {
    if constexpr (std::is_same_v<Stream, websocket::stream<beast::tcp_stream>>) {
      (void)tls;
      return Stream(io);
    } else {
      return Stream(io, tls.impl().ssl);
    }
  }
  auto& lowest() { return beast::get_lowest_layer(ws_); }
  static constexpr bool secure = !std::is_same_v<Stream, websocket::stream<beast::tcp_stream>>;

  // Closing aborts the pending socket operations, whose handlers then run with an error. Closing
  // twice is harmless because the error is ignored.
  void shutSocket() {
    error_code ignored;
    lowest().socket().close(ignored);
  }
  // The silent way out, for callers that have set silenced_. The phase changes before the
  // cancelling, so aborted connect steps see ended and return without reporting.
  void abort() {
    phase_ = Phase::ended;
    resolver_.cancel();
    connectTimer_.cancel();
    closeTimer_.cancel();
    shutSocket();
  }

  // Posts a callback; it runs only while the owner still listens.
  template <typename F>
  void deliver(F fn) {
    // silenced_ is tested when the posted function runs, not when it is posted, so a close() in
    // between still suppresses the callback.
    asio::post(io_, [self = this->shared_from_this(), fn = std::move(fn)]() mutable {
      if (!self->silenced_) fn(*self);
    });
  }

  void end(WebSocketClient::End how) {
    // A failed read and a finished close can both arrive here; the first one decides.
    if (phase_ == Phase::ended) return;
    // Read before the phase is overwritten: an end that follows the owner's close() is not
    // reported.
    const bool wasClosing = phase_ == Phase::closing;
    phase_ = Phase::ended;
    open = false;
    connectTimer_.cancel();
    closeTimer_.cancel();
    shutSocket();
    // Unanswered pings are posted before onEnd, so their owners hear false first.
    for (auto& done : pongs_) {
      deliver([done = std::move(done)](Connection&) { done(false); });
    }
    pongs_.clear();
    outgoing_.clear();
    if (wasClosing) return;
    deliver([how = std::move(how)](Connection& c) mutable {
      if (c.callbacks_.onEnd) c.callbacks_.onEnd(std::move(how));
    });
  }
  void failConnecting(WebSocketError::Kind kind, std::string description) {
    if (timedOut_) {
      end(WebSocketClient::Failed{wsError(WebSocketError::Kind::timedOut, "no connection to " + url_.host + " in time")});
    } else {
      end(WebSocketClient::Failed{wsError(kind, std::move(description))});
    }
  }

  void resolved(error_code ec, tcp::resolver::results_type endpoints) {
    if (phase_ != Phase::connecting) return;
    if (ec) return failConnecting(WebSocketError::Kind::resolveFailed, "cannot resolve " + url_.host);
    if constexpr (!secure) {
      // Plain ws only to this machine: every address the name gives must be loopback.
      for (const auto& entry : endpoints) {
        if (!entry.endpoint().address().is_loopback()) {
          return failConnecting(WebSocketError::Kind::refusedUrl, "plain ws only to this machine");
        }
      }
    }
    auto self = this->shared_from_this();
    lowest().async_connect(endpoints, [self](error_code cec, const tcp::endpoint&) { self->connected(cec); });
  }

  void connected(error_code ec) {
    if (phase_ != Phase::connecting) return;
    if (ec) return failConnecting(WebSocketError::Kind::connectFailed, "cannot connect to " + url_.host + ": " + ec.message());
    if constexpr (secure) {
      // Done before the handshake starts, while the handle can still be set up for this host.
      prepareTlsConnection(ws_.next_layer().native_handle(), url_.host);
      auto self = this->shared_from_this();
      ws_.next_layer().async_handshake(asio::ssl::stream_base::client, [self](error_code hec) {
        if (self->phase_ != Phase::connecting) return;
        if (hec) return self->failConnecting(WebSocketError::Kind::tlsFailed, "TLS: " + hec.message());
        self->upgrade();
      });
    } else {
      upgrade();
    }
  }

  void upgrade() {
    websocket::stream_base::timeout timeouts{};
    // Beast's own handshake limit is off because connectTimer_ still covers this step. With no
    // idle limit either, a quiet peer is not dropped; owners can probe it with ping().
    timeouts.handshake_timeout = websocket::stream_base::none();
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.read_message_max(options_.maxMessage);
    ws_.auto_fragment(false);
    // The callback is stored inside ws_, which this object owns; a shared_ptr here would form a
    // cycle and the connection would never be freed.
    std::weak_ptr<Connection> weak = this->shared_from_this();
    ws_.control_callback([weak](websocket::frame_type kind, beast::string_view) {
      auto self = weak.lock();
      // Pongs are matched to pings by order, not payload. One that arrives with no ping waiting is
      // ignored.
      if (!self || kind != websocket::frame_type::pong || self->pongs_.empty()) return;
      auto done = std::move(self->pongs_.front());
      self->pongs_.pop_front();
      self->deliver([done = std::move(done)](Connection&) { done(true); });
    });
    auto self = this->shared_from_this();
    ws_.async_handshake(hostHeader(url_), url_.target(), [self](error_code ec) {
      if (self->phase_ != Phase::connecting) return;
      if (ec) return self->failConnecting(WebSocketError::Kind::handshakeFailed, "web-socket handshake: " + ec.message());
      self->phase_ = Phase::open;
      self->open = true;
      self->connectTimer_.cancel();
      self->deliver([](Connection& c) {
        if (c.callbacks_.onOpen) c.callbacks_.onOpen();
      });
      // Beast handles control frames during reads, so pongs and the peer's close are noticed only
      // while this loop runs.
      self->read();
      // Sends out what was queued while connecting, before anything onOpen adds, since onOpen is
      // only posted.
      self->pump();
    });
  }

  void read() {
    auto self = this->shared_from_this();
    ws_.async_read(buffer_, [self](error_code ec, std::size_t) { self->received(ec); });
  }

  void received(error_code ec) {
    if (ec) {
      if (ec == websocket::error::closed) {
        return end(WebSocketClient::ClosedByPeer{static_cast<std::uint16_t>(ws_.reason().code)});
      }
      if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow) {
        return end(WebSocketClient::Failed{wsError(WebSocketError::Kind::messageTooLarge, "a message over the size limit")});
      }
      return end(WebSocketClient::Failed{wsError(WebSocketError::Kind::connectionLost, "connection lost: " + ec.message())});
    }
    if (phase_ == Phase::ended) return;
    const auto data = buffer_.cdata();
    // flat_buffer keeps its content in one contiguous block, so a plain pointer range covers the
    // whole message.
    const auto* begin = static_cast<const std::uint8_t*>(data.data());
    std::vector<std::uint8_t> bytes(begin, begin + data.size());
    // Without this the next message would be appended to this one.
    buffer_.consume(buffer_.size());
    if (ws_.got_text()) {
      deliver([text = std::string(bytes.begin(), bytes.end())](Connection& c) mutable {
        if (c.callbacks_.onText) c.callbacks_.onText(std::move(text));
      });
    } else {
      deliver([bytes = std::move(bytes)](Connection& c) mutable {
        if (c.callbacks_.onBinary) c.callbacks_.onBinary(std::move(bytes));
      });
    }
    read();
  }

  // Beast allows one outstanding write; pings and the close frame are writes too.
  void pump() {
    if (writing_ || outgoing_.empty()) return;
    if (phase_ != Phase::open && phase_ != Phase::closing) return;
    writing_ = true;
    // The stream only gets a view of the bytes, so current_ must own them until written() runs.
    current_ = std::move(outgoing_.front());
    outgoing_.pop_front();
    auto self = this->shared_from_this();
    switch (current_.kind) {
      case Outgoing::Kind::text:
      case Outgoing::Kind::binary:
        // A message leaves the counts when its write starts, so the one in flight does not use up
        // queue room.
        --queuedMessages_;
        queuedBytes_ -= current_.bytes.size();
        ws_.text(current_.kind == Outgoing::Kind::text);
        ws_.async_write(asio::buffer(current_.bytes), [self](error_code ec, std::size_t) { self->written(ec); });
        return;
      case Outgoing::Kind::ping:
        ws_.async_ping({}, [self](error_code ec) { self->written(ec); });
        return;
      case Outgoing::Kind::close:
        ws_.async_close(websocket::close_reason(current_.code), [self](error_code) {
          // Sent (and, with a read pending, answered) or failed: either way this connection is done.
          self->writing_ = false;
          // The phase is closing or already ended here, so this value never reaches onEnd.
          self->end(WebSocketClient::ClosedByPeer{});
        });
        return;
    }
  }

  void written(error_code ec) {
    writing_ = false;
    current_ = {};
    if (ec) {
      // The read side reports the end: a close frame the peer sent before cutting the
      // connection is still in the socket. It fails soon on a dead connection; bounded anyway.
      if (phase_ == Phase::open) {
        outgoing_.clear();
        auto self = this->shared_from_this();
        // closeTimer_ is free while the phase is open; a close() within this second re-arms it
        // with the full grace.
        closeTimer_.expires_after(std::chrono::seconds(1));
        closeTimer_.async_wait([self](error_code tec) {
          if (!tec) self->shutSocket();
        });
      }
      return;
    }
    pump();
  }

  asio::io_context& io_;
  Url url_;
  WebSocketClient::Callbacks callbacks_;
  WebSocketClient::Options options_;
  // Declared before ws_, whose construction uses it, and shared so that the TLS context lives as
  // long as the stream.
  std::shared_ptr<const TlsContext> tls_;
  tcp::resolver resolver_;
  asio::steady_timer connectTimer_;
  asio::steady_timer closeTimer_;
  Stream ws_;
  beast::flat_buffer buffer_;
  Phase phase_ = Phase::connecting;
  std::optional<WebSocketError> refusal_;
  bool silenced_ = false;
  bool timedOut_ = false;
  bool writing_ = false;
  Outgoing current_;
  std::deque<Outgoing> outgoing_;
  std::size_t queuedMessages_ = 0;
  std::size_t queuedBytes_ = 0;
  std::deque<std::function<void(bool)>> pongs_;
};

using PlainStream = websocket::stream<beast::tcp_stream>;
// asio's own TLS stream: beast::ssl_stream's teardown is ambiguous to clang 16 in C++23.
using SecureStream = websocket::stream<asio::ssl::stream<beast::tcp_stream>>;


// Runs fn on the queue: at once when already there, else posted.
template <typename F>
void onQueue(asio::io_context& io, F fn) {
  // Running at once matters for close() and the destructor on the queue: callbacks are silenced
  // before the call returns.
  if (io.get_executor().running_in_this_thread()) {
    fn();
  } else {
    asio::post(io, std::move(fn));
  }
}

}  // namespace

WebSocketClient::WebSocketClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::shared_ptr<WebSocketClient> WebSocketClient::connect(const Url& url, Queue& queue, Callbacks callbacks) {
  return connect(url, queue, std::move(callbacks), Options{});
}

std::shared_ptr<WebSocketClient> WebSocketClient::connect(const Url& url, Queue& queue, Callbacks callbacks,
                                                          Options options) {
  auto& io = asioContext(queue);
  if (!options.tls) options.tls = TlsContext::process();
  std::shared_ptr<Impl> impl;
  if (url.scheme == "wss") {
    auto secure = std::make_shared<Connection<SecureStream>>(io, url, std::move(callbacks), options, options.tls);
    if (options.tls->problem()) secure->refuse(wsError(WebSocketError::Kind::tlsFailed, *options.tls->problem()));
    impl = secure;
  } else {
    auto plain = std::make_shared<Connection<PlainStream>>(io, url, std::move(callbacks), options, options.tls);
    // A plain connection serves here just to carry the refusal, so unusable addresses end through
    // the same posted onEnd.
    if (url.scheme != "ws") {
      plain->refuse(wsError(WebSocketError::Kind::refusedUrl, "only ws and wss addresses"));
    } else if (!url.isLoopback()) {
      plain->refuse(wsError(WebSocketError::Kind::refusedUrl, "plain ws only to this machine"));
    }
    impl = plain;
  }
  // The constructor is private, which rules out make_shared.
  auto client = std::shared_ptr<WebSocketClient>(new WebSocketClient(impl));
  // Posted even on the queue, so the caller holds the client before any callback can run.
  asio::post(io, [impl] { impl->start(); });
  return client;
}

WebSocketClient::~WebSocketClient() {
  // The copy keeps the connection alive for a posted abandon() after impl_ is destroyed.
  auto impl = impl_;
  onQueue(impl->io(), [impl] { impl->abandon(); });
}

bool WebSocketClient::sendText(std::string text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  if (impl_->io().get_executor().running_in_this_thread()) return impl_->send(true, std::move(bytes));
  // Off the queue the outcome is not known yet: true means handed over, and the message may still
  // be dropped.
  asio::post(impl_->io(), [impl = impl_, bytes = std::move(bytes)]() mutable { impl->send(true, std::move(bytes)); });
  return true;
}

bool WebSocketClient::sendBinary(std::vector<std::uint8_t> bytes) {
  if (impl_->io().get_executor().running_in_this_thread()) return impl_->send(false, std::move(bytes));
  asio::post(impl_->io(), [impl = impl_, bytes = std::move(bytes)]() mutable { impl->send(false, std::move(bytes)); });
  return true;
}

void WebSocketClient::ping(std::function<void(bool)> done) {
  onQueue(impl_->io(), [impl = impl_, done = std::move(done)]() mutable { impl->ping(std::move(done)); });
}

void WebSocketClient::close(std::uint16_t code) {
  onQueue(impl_->io(), [impl = impl_, code] { impl->close(code); });
}

bool WebSocketClient::isOpen() const { return impl_->open; }

}  // namespace qx::http
