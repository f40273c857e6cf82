/*
 * Runs a small rendezvous server inside the calling process: it registers hosts over web sockets,
 * relays binary messages between a host and its visitors, and answers POSTs for turn credentials.
 * A connection goes from accept() through an optional TLS handshake to serveHttp(), which either
 * hands it to a WsPeer or writes one response. The peer passes its events to the peer logic, which
 * looks up the hosts table and sends through other peers. One io thread runs these handlers and
 * owns their state without a lock; other threads reach it through onIo(), while counters, log
 * lines and reports sit under statsLock. The constructor starts that thread; stop() closes the
 * peers and joins it.
 */
#include "testing/outside/RendezvousServer.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "kit/protocol/Hex.hpp"

namespace qx::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
namespace rv = rendezvous;

namespace {

using TcpStream = beast::basic_stream<tcp, asio::any_io_executor, beast::simple_rate_policy>;
using TlsStream = beast::ssl_stream<TcpStream>;

// Wall-clock seconds, used to judge tickets. advanceClock() does not move this clock, it moves
// Impl::now().
double wallNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// WebSocket leaves codes 4000 to 4999 to applications. This one goes to a host connection pushed
// out by a newer one with the same id.
constexpr std::uint16_t kReplaced = 4000;
// Sent to a visitor whose host is not registered, and to open visits when their host leaves or is
// replaced.
constexpr std::uint16_t kHostGone = 4404;

}  // namespace

// One web socket of a host or a visitor, as the server's logic sees it.
struct Peer : std::enable_shared_from_this<Peer> {
  enum class Role : std::uint8_t { host, visit };
  Role role = Role::host;
  std::string hostId;
  // Stays 0 for a visitor that was refused. A random draw can also give 0, so the number alone
  // does not prove that a visit is open.
  std::uint32_t mailbox = 0;          // visits
  std::optional<Bytes> nonce;         // hosts: the latest challenge on this connection
  // True while this connection is the one in the hosts table. Binary messages from a host count
  // only while it is set.
  bool registered = false;            // hosts
  // Set once by finish(). After that send(), close() and pump() do nothing and the read loop
  // stops.
  bool ended = false;

  virtual ~Peer() = default;
  virtual void start() = 0;
  virtual void send(bool text, Bytes bytes) = 0;
  virtual void close(std::uint16_t code) = 0;
  virtual void abort() = 0;
  virtual void freeze() = 0;
};

// Handlers and peers point at the Impl without owning it: stop() joins the thread before the
// Impl goes, and the context's leftover handlers go with it.
struct RendezvousServer::Impl {
  Options options;
  // Declared before the acceptor and the peers, so it is destroyed after them: their sockets need
  // a living context.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> tls;
  std::thread thread;
  std::uint16_t port = 0;
  std::string base;
  bool stopped = false;  // under stopLock
  std::mutex stopLock;
  // Turns false only after the io thread is joined, which is what lets onIo() touch the state from
  // the caller's thread.
  std::atomic<bool> running{true};

  // Owned by the io thread.
  struct HostEntry {
    // Also serves as the entry's identity: unregister() compares it, so a connection that was
    // replaced cannot remove its successor.
    std::shared_ptr<Peer> connection;
    rv::PublicKey key{};
    std::map<std::uint32_t, std::shared_ptr<Peer>> visits;
  };
  std::map<std::string, HostEntry> hosts;
  std::set<std::shared_ptr<Peer>> peers;
  // Counts from accept, before TLS and HTTP, against maxConnections. Each counted connection gives
  // its place back through connectionDone() at whichever point it ends: failed handshake, written
  // response, end of input, failed upgrade or peerEnded().
  std::size_t connections = 0;
  rv::RateLimit rateLimit;
  rv::RenewTokens tokens;
  std::optional<VisitScript> visitScript;
  std::deque<ScriptedAnswer> scripted;
  double clockOffset = 0;
  bool closing = false;

  // Read by hooks from other threads.
  mutable std::mutex statsLock;
  std::map<std::string, int> counts;
  std::vector<std::string> users;
  std::vector<Attempt> attemptList;
  std::vector<std::uint16_t> closeCodes;
  std::vector<std::string> lines;

  // Steady clock plus the offset from advanceClock(). Renew tokens and the rate limit use it, so a
  // test can let them age without waiting.
  double now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() + clockOffset;
  }

  void log(const std::string& line) {
    {
      std::lock_guard g(statsLock);
      lines.push_back(line);
    }
    // Called after the lock is released, so the callback may itself call logLines() or count(). It
    // runs on the io thread, so it must not call anything that goes through onIo() or stop().
    if (options.log) options.log(line);
  }
  void bump(const std::string& key) {
    std::lock_guard g(statsLock);
    ++counts[key];
  }

  // Runs fn on the io thread and waits for it.
  // Once stopped, the thread is gone and fn runs here.
  template <typename F>
  auto onIo(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    // Must not be called on the io thread while that thread runs: the wait below would block the
    // very thread that has to run the task.
    if (!running) return fn();
    // A packaged_task cannot be copied, so the handler shares it by pointer. An exception from fn
    // travels through the future and is rethrown to the caller by get().
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto result = task->get_future();
    asio::post(io, [task] { (*task)(); });
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      throw std::runtime_error("rendezvous server: no answer from its thread");
    }
    return result.get();
  }

  void accept();
  template <typename Stream>
  void serveHttp(std::shared_ptr<Stream> stream);

  // The logic, on the io thread.
  void peerOpened(const std::shared_ptr<Peer>& peer);
  void peerText(const std::shared_ptr<Peer>& peer, const Bytes& text);
  void peerBinary(const std::shared_ptr<Peer>& peer, Bytes bytes);
  void peerEnded(const std::shared_ptr<Peer>& peer, std::optional<std::uint16_t> closeCode);
  void connectionDone() {
    if (connections > 0) --connections;
  }
  // Status and body of a POST.
  std::pair<int, std::string> turn(const std::string& body);
  std::pair<int, std::string> turnUsed(const std::string& body);

  void unregister(const std::string& id, const Peer* connection, std::uint16_t visitCode) {
    auto it = hosts.find(id);
    // A connection that no longer owns the entry changes nothing here.
    if (it == hosts.end() || it->second.connection.get() != connection) return;
    // The visits are moved out because erasing the entry destroys its map. With the entry gone
    // first, the later peerEnded() of each visit finds nothing left to remove.
    auto visits = std::move(it->second.visits);
    hosts.erase(it);
    for (auto& [mailbox, visit] : visits) visit->close(visitCode);
  }
};

namespace {

template <typename Stream>
class WsPeer final : public Peer {
 public:
  WsPeer(RendezvousServer::Impl* server, Stream stream) : server_(server), ws_(std::move(stream)) {}

  websocket::stream<Stream>& ws() { return ws_; }

  void accept(bhttp::request<bhttp::string_body> request) {
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(30);
    // The option is in seconds, the timeout in milliseconds: 30 becomes 30000.
    timeouts.idle_timeout = std::chrono::milliseconds(static_cast<long>(server_->options.idleAllowance * 1000));
    // Without pings from the stream, a silent peer runs into the idle timeout instead of being
    // kept alive by its automatic answers.
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.read_message_max(16u << 20);  // a backstop; read() holds the real cap
    // The handlers hold this shared pointer, so the peer lives as long as an operation is pending,
    // even after the server has dropped it from its tables.
    auto self = std::static_pointer_cast<WsPeer>(shared_from_this());
    ws_.async_accept(request, [self](error_code ec) {
      if (ec) {
        // The peer never reached peerOpened(), so peerEnded() will not run for it and the
        // connection's place is given back here.
        self->server_->connectionDone();
        return;
      }
      self->server_->peerOpened(self);
    });
  }

  void start() override { read(); }

  void send(bool text, Bytes bytes) override {
    // Once a close is queued nothing may follow it; messages queued earlier still leave first.
    if (ended || closing_) return;
    out_.push_back({text, std::move(bytes), 0});
    pump();
  }
  void close(std::uint16_t code) override {
    if (ended || closing_) return;
    closing_ = true;
    out_.push_back({false, {}, code});
    pump();
  }
  // Drops the TCP connection without a close frame. It does not report the end itself: a pending
  // read then fails and calls finish().
  void abort() override {
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }
  // Stops further reads while the socket stays open and writes still work, so the other side sees
  // a server that no longer takes its data. A read already under way may still complete.
  void freeze() override { beast::get_lowest_layer(ws_).rate_policy().read_limit(0); }

 private:
  struct Out {
    bool text = false;
    Bytes bytes;
    std::uint16_t closeCode = 0;  // non-zero: a close frame
  };

  // Read in pieces and count the message ourselves: over the cap the server closes with 1009
  // and drains the rest, where the stream's own limit would cut the TCP connection while the
  // peer still sends.
  void read() {
    auto self = std::static_pointer_cast<WsPeer>(shared_from_this());
    ws_.async_read_some(buffer_, 16 * 1024, [self](error_code ec, std::size_t) {
      if (ec) {
        std::optional<std::uint16_t> code;
        // Only a proper close handshake yields a code; a broken connection is reported without
        // one.
        if (ec == websocket::error::closed) code = self->ws_.reason().code;
        return self->finish(code);
      }
      // The buffer holds the whole message so far, so this also catches a last piece that crosses
      // the cap. A message of exactly maxMessage bytes passes.
      if (self->buffer_.size() > rv::maxMessage) {
        self->server_->bump("message too large");
        self->buffer_.consume(self->buffer_.size());
        self->close(1009);
        return;
      }
      // Pieces are at most 16384 bytes, so a 40000 byte message needs at least three reads before
      // it is handed on.
      if (!self->ws_.is_message_done()) return self->read();
      const auto data = self->buffer_.cdata();
      const auto* begin = static_cast<const std::uint8_t*>(data.data());
      Bytes bytes(begin, begin + data.size());
      // The bytes were copied out above, since the next message starts in the same buffer.
      self->buffer_.consume(self->buffer_.size());
      if (self->ws_.got_text()) {
        self->server_->peerText(self, bytes);
      } else {
        self->server_->peerBinary(self, std::move(bytes));
      }
      // Reading goes on after close() too, so that the other side's close frame is still received.
      if (!self->ended) self->read();
    });
  }

  void pump() {
    // The stream allows one write at a time. Each finished write calls pump() again, which takes
    // the queue in order.
    if (writing_ || out_.empty() || ended) return;
    writing_ = true;
    auto self = std::static_pointer_cast<WsPeer>(shared_from_this());
    // Left in the queue during the write, because the operation uses its bytes. Adding to the back
    // of a deque does not move the front element.
    auto& next = out_.front();
    if (next.closeCode != 0) {
      ws_.async_close(websocket::close_reason(next.closeCode), [self](error_code) {
        self->writing_ = false;
        std::optional<std::uint16_t> code;
        // The code here is the one the other side sent, not ours; none means it sent no code.
        if (self->ws_.reason().code != websocket::close_code::none) code = self->ws_.reason().code;
        self->finish(code);
      });
      return;
    }
    ws_.text(next.text);
    ws_.async_write(asio::buffer(next.bytes), [self](error_code ec, std::size_t) {
      self->writing_ = false;
      if (ec) {
        // The rest of the queue is useless after a failed write. The end of the peer is reported
        // by the read or the close, not from here.
        self->out_.clear();
        return;
      }
      self->out_.pop_front();
      self->pump();
    });
  }

  void finish(std::optional<std::uint16_t> code) {
    // Both a read and a close can complete with the end of the connection; the first one reports
    // it, the second is ignored.
    if (ended) return;
    ended = true;
    out_.clear();
    // Passes a fresh shared pointer, so the peer survives its removal from the server's tables
    // during the call.
    server_->peerEnded(shared_from_this(), code);
    abort();
  }

  RendezvousServer::Impl* server_;
  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<Out> out_;
  bool writing_ = false;
  bool closing_ = false;
};

}  // namespace

void RendezvousServer::Impl::accept() {
  acceptor.async_accept([self = this](error_code ec, tcp::socket socket) {
    // Closing the acceptor in stop() completes the pending accept with an error, which ends the
    // loop here.
    if (ec) return;
    if (self->closing) return;
    if (self->connections >= self->options.maxConnections) {
      self->bump("connection refused: limit");
      self->log("connection refused reason=limit");
      // The socket and the text must outlive this handler, so the write's handler shares both. A
      // refused connection is not added to the count.
      auto raw = std::make_shared<tcp::socket>(std::move(socket));
      auto reply = std::make_shared<std::string>(
          "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      if (!self->tls) {
        asio::async_write(*raw, asio::buffer(*reply), [raw, reply](error_code, std::size_t) {
          error_code ignored;
          raw->shutdown(tcp::socket::shutdown_both, ignored);
        });
      }
      // Over TLS there is no handshake for a refused connection: it is just closed.
      self->accept();
      return;
    }
    ++self->connections;
    if (self->tls) {
      auto stream = std::make_shared<TlsStream>(TcpStream(std::move(socket)), *self->tls);
      // A client that connects but does not finish the handshake loses its place after 30 seconds.
      beast::get_lowest_layer(*stream).expires_after(std::chrono::seconds(30));
      stream->async_handshake(asio::ssl::stream_base::server, [self, stream](error_code hec) {
        if (hec) {
          self->connectionDone();
          return;
        }
        self->serveHttp(stream);
      });
    } else {
      self->serveHttp(std::make_shared<TcpStream>(std::move(socket)));
    }
    // The next accept starts at once and does not wait for this connection's handshake or request.
    self->accept();
  });
}

template <typename Stream>
void RendezvousServer::Impl::serveHttp(std::shared_ptr<Stream> stream) {
  struct Exchange {
    beast::flat_buffer buffer;
    bhttp::request_parser<bhttp::string_body> parser;
    bhttp::response<bhttp::string_body> response;
  };
  auto exchange = std::make_shared<Exchange>();
  exchange->parser.header_limit(rv::maxHead);
  exchange->parser.body_limit(rv::maxPostBody);
  // One deadline for the whole exchange: it is not renewed before the response, so the delay of a
  // scripted answer counts against it.
  beast::get_lowest_layer(*stream).expires_after(std::chrono::seconds(30));
  auto* self = this;

  auto respond = [self, stream, exchange](int status, std::string body) {
    // The response lives in the shared exchange because the asynchronous write needs it until it
    // completes.
    auto& r = exchange->response;
    r.version(11);
    r.result(static_cast<unsigned>(status));
    // One request per connection; the sending side is shut down after the response.
    r.keep_alive(false);
    r.body() = std::move(body);
    if (!r.body().empty()) r.set(bhttp::field::content_type, "application/json");
    r.prepare_payload();
    bhttp::async_write(*stream, r, [self, stream, exchange](error_code, std::size_t) {
      error_code ignored;
      beast::get_lowest_layer(*stream).socket().shutdown(tcp::socket::shutdown_send, ignored);
      self->connectionDone();
    });
  };

  bhttp::async_read(*stream, exchange->buffer, exchange->parser, [self, stream, exchange, respond](error_code ec, std::size_t) {
    if (ec == bhttp::error::header_limit || ec == bhttp::error::body_limit) {
      self->bump("request too large");
      return respond(413, {});
    }
    if (ec) {
      // A client that leaves without sending a request gets no response. Other read errors are
      // answered with 400.
      if (ec != bhttp::error::end_of_stream && ec != asio::error::eof) return respond(400, {});
      self->connectionDone();
      return;
    }
    auto request = exchange->parser.release();
    const auto where = rv::route(request.target(), self->options.prefix);
    using Kind = rv::Route::Kind;
    if (websocket::is_upgrade(request) && (where.kind == Kind::host || where.kind == Kind::visit)) {
      // The web socket has its own timeouts, set in accept(). The HTTP deadline left in place
      // would cut a healthy connection after 30 seconds.
      beast::get_lowest_layer(*stream).expires_never();
      // The stream is moved into the peer, so nothing may use the old pointer's stream from here
      // on.
      auto peer = std::make_shared<WsPeer<Stream>>(self, std::move(*stream));
      peer->role = where.kind == Kind::host ? Peer::Role::host : Peer::Role::visit;
      peer->hostId = where.id;
      {
        std::lock_guard g(self->statsLock);
        // Recorded before the upgrade completes, so attempts that later fail or are refused appear
        // too.
        self->attemptList.push_back(Attempt{where.kind == Kind::host ? Attempt::Kind::host : Attempt::Kind::visit,
                                            where.id, std::chrono::steady_clock::now()});
      }
      peer->accept(std::move(request));
      return;
    }
    if (request.method() == bhttp::verb::post && where.kind == Kind::turn) {
      // Scripted answers are used up in order, one per request, and replace turn() entirely: no
      // ticket is checked, no token issued and the rate limit is not touched.
      if (!self->scripted.empty()) {
        auto answer = std::move(self->scripted.front());
        self->scripted.pop_front();
        self->bump("turn scripted");
        // The handler keeps the timer alive; destroying it would cancel the wait.
        auto timer = std::make_shared<asio::steady_timer>(self->io);
        timer->expires_after(answer.delay);
        timer->async_wait([timer, respond, answer](error_code) { respond(answer.status, answer.body); });
        return;
      }
      auto [status, body] = self->turn(request.body());
      return respond(status, std::move(body));
    }
    if (request.method() == bhttp::verb::post && where.kind == Kind::turnUsed) {
      auto [status, body] = self->turnUsed(request.body());
      return respond(status, std::move(body));
    }
    self->bump("not found");
    respond(404, {});
  });
}

void RendezvousServer::Impl::peerOpened(const std::shared_ptr<Peer>& peer) {
  // Entered before any refusal, so that peerEnded() has a matching entry and stop() waits for
  // refused peers too.
  peers.insert(peer);
  // An upgrade that was under way when stop() closed the known peers ends up here and is closed in
  // the same way.
  if (closing) {
    peer->close(1001);
    peer->start();
    return;
  }
  if (peer->role == Peer::Role::host) {
    // Set before reading starts, so the nonce is in place when the first text is checked.
    peer->nonce = randomBytes(rv::nonceLength);
    log("host connected id=" + peer->hostId);
    const auto challenge = rv::challengeText(*peer->nonce);
    peer->send(true, Bytes(challenge.begin(), challenge.end()));
    peer->start();
    return;
  }
  peer->start();
  // The texts go out first. A script without a close code then falls through to the normal
  // opening; code 0 drops the connection without a close frame.
  if (visitScript) {
    for (const auto& text : visitScript->texts) peer->send(true, Bytes(text.begin(), text.end()));
    if (visitScript->closeCode) {
      bump("visit scripted");
      log("visit refused id=" + peer->hostId + " reason=scripted");
      if (*visitScript->closeCode == 0) {
        peer->abort();
      } else {
        peer->close(*visitScript->closeCode);
      }
      return;
    }
  }
  auto it = hosts.find(peer->hostId);
  if (it == hosts.end()) {
    bump("visit offline");
    log("visit refused id=" + peer->hostId + " reason=offline");
    peer->close(kHostGone);
    return;
  }
  auto& visits = it->second.visits;
  if (visits.size() >= rv::maxVisitsPerHost) {
    bump("visit busy");
    log("visit refused id=" + peer->hostId + " reason=busy");
    const std::string busy = R"({"t":"busy","retryAfter":5})";
    peer->send(true, Bytes(busy.begin(), busy.end()));
    peer->close(1000);
    return;
  }
  std::uint32_t mailbox = 0;
  do {
    const auto r = randomBytes(4);
    // Four random bytes, highest first: 0, 0, 1, 2 give 258. The draw repeats while this host
    // already has that number, since the host tells its visits apart by it; two hosts may use the
    // same one.
    mailbox = (std::uint32_t{r[0]} << 24) | (std::uint32_t{r[1]} << 16) | (std::uint32_t{r[2]} << 8) | r[3];
  } while (visits.contains(mailbox));
  peer->mailbox = mailbox;
  visits[mailbox] = peer;
  bump("visit open");
  log("visit open id=" + peer->hostId + " mailbox=" + std::to_string(mailbox));
}

void RendezvousServer::Impl::peerText(const std::shared_ptr<Peer>& peer, const Bytes& text) {
  if (peer->role != Peer::Role::host || peer->registered) return;  // visitor text and later host text: ignored
  auto outcome = rv::checkAuth(text, peer->hostId, peer->nonce);
  if (outcome.kind == rv::AuthOutcome::Kind::ignored) return;
  if (outcome.kind == rv::AuthOutcome::Kind::refused) {
    bump("auth refused: " + outcome.reason);
    log("auth refused id=" + peer->hostId + " reason=" + outcome.reason);
    peer->close(1008);
    return;
  }
  // The newest connection wins: the older one and its visits go.
  if (auto it = hosts.find(peer->hostId); it != hosts.end()) {
    // Copied, because unregister() erases the entry that holds it.
    auto old = it->second.connection;
    bump("host replaced");
    log("host replaced id=" + peer->hostId);
    unregister(peer->hostId, old.get(), kHostGone);
    // Keeps the old connection's late messages from being relayed and its end from being logged as
    // the host leaving.
    old->registered = false;
    old->close(kReplaced);
  }
  peer->registered = true;
  // Registered before the ok text is queued, so a host that has read it can already be found by
  // visitors and tickets.
  hosts[peer->hostId] = HostEntry{peer, outcome.publicKey, {}};
  bump("host registered");
  log("host registered id=" + peer->hostId);
  const auto ok = rv::okText();
  peer->send(true, Bytes(ok.begin(), ok.end()));
}

void RendezvousServer::Impl::peerBinary(const std::shared_ptr<Peer>& peer, Bytes bytes) {
  if (peer->role == Peer::Role::visit) {
    // An empty message is not worth a frame. The host sees the rest with the mailbox number added,
    // so it knows which visit spoke.
    if (bytes.empty()) return;
    auto it = hosts.find(peer->hostId);
    if (it == hosts.end() || !it->second.visits.contains(peer->mailbox)) return;
    it->second.connection->send(false, rv::mailboxFrame(peer->mailbox, bytes));
    return;
  }
  if (!peer->registered) return;
  auto split = rv::splitMailboxFrame(bytes);
  if (!split) return;
  auto it = hosts.find(peer->hostId);
  if (it == hosts.end()) return;
  auto visit = it->second.visits.find(split->first);
  // The visit may have closed while the host's frame was on its way; such a frame is dropped
  // without telling the host.
  if (visit == it->second.visits.end()) return;
  visit->second->send(false, std::move(split->second));
}

void RendezvousServer::Impl::peerEnded(const std::shared_ptr<Peer>& peer, std::optional<std::uint16_t> closeCode) {
  peers.erase(peer);
  connectionDone();
  if (closeCode) {
    std::lock_guard g(statsLock);
    closeCodes.push_back(*closeCode);
  }
  // Only a registered host has an entry to remove. One that was replaced or never passed the check
  // leaves the table as it is.
  if (peer->role == Peer::Role::host) {
    if (peer->registered) {
      log("host gone id=" + peer->hostId);
      unregister(peer->hostId, peer.get(), kHostGone);
      peer->registered = false;
    }
    return;
  }
  auto it = hosts.find(peer->hostId);
  if (it != hosts.end()) {
    auto visit = it->second.visits.find(peer->mailbox);
    // The peer is compared as well as the number: a refused visitor still has mailbox 0, and after
    // a host is replaced the new entry may have given the same number to another visit.
    if (visit != it->second.visits.end() && visit->second == peer) {
      it->second.visits.erase(visit);
      log("visit closed id=" + peer->hostId + " mailbox=" + std::to_string(peer->mailbox));
    }
  }
}

// Answers with 400 for an unreadable body, 401 for a refused renew token, 403 for a refused
// ticket, 429 over the rate limit and 200 with a credential otherwise.
std::pair<int, std::string> RendezvousServer::Impl::turn(const std::string& body) {
  auto request = rv::parseTurnRequest(Bytes(body.begin(), body.end()));
  if (!request) {
    bump("turn refused: bad request");
    log("turn refused reason=bad request");
    return {400, {}};
  }
  if (auto* renew = std::get_if<rv::RenewRequest>(&*request)) {
    auto credential = tokens.redeem(renew->token, now());
    if (!credential) {
      bump("renew refused");
      log("renew refused reason=unknown, used or expired token");
      return {401, {}};
    }
    // The answer carries a fresh token in place of the redeemed one, so the client can renew
    // again.
    credential->renew = tokens.issue(*credential, now());
    bump("renew answered");
    log("renew answered");
    return {200, rv::credentialBody(*credential)};
  }
  const auto& ticket = std::get<rv::TicketRequest>(*request);
  std::string hostId;
  // The key comes from the host's current registration, so a ticket for a host that is not
  // connected finds none.
  auto refusal = rv::refuseTicket(ticket.ticket, wallNow(), [this](const std::string& id) -> std::optional<rv::PublicKey> {
    auto it = hosts.find(id);
    if (it == hosts.end()) return std::nullopt;
    return it->second.key;
  }, &hostId);
  if (refusal) {
    bump("ticket refused: " + *refusal);
    // After a refusal the id may be missing or malformed; the log then shows a dash.
    log("ticket refused id=" + (rv::isHostId(hostId) ? hostId : std::string("-")) + " reason=" + *refusal);
    return {403, {}};
  }
  // Asked only after the ticket has passed, so refused tickets do not use up the host's allowance.
  if (!rateLimit.allow(hostId, now())) {
    bump("ticket refused: rate limit");
    log("ticket refused id=" + hostId + " reason=rate limit");
    return {429, {}};
  }
  rv::Credential credential{options.turnUser, options.turnPassword, options.turnUrls, options.ttl, {}};
  credential.renew = tokens.issue(credential, now());
  bump("turn answered");
  log("turn answered id=" + hostId);
  return {200, rv::credentialBody(credential)};
}

// Answers 200 even for a report it cannot read; such a report is counted but adds no user.
std::pair<int, std::string> RendezvousServer::Impl::turnUsed(const std::string& body) {
  auto user = rv::parseUsedReport(Bytes(body.begin(), body.end()));
  bump("turn used");
  if (user) {
    {
      std::lock_guard g(statsLock);
      users.push_back(*user);
    }
    log("turn used username=" + *user);
  } else {
    log("turn used username=-");
  }
  return {200, {}};
}

RendezvousServer::RendezvousServer(Options options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  auto& o = impl_->options;
  if (o.tls) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    error_code ec;
    impl_->tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                            asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    impl_->tls->use_certificate_chain(asio::buffer(o.tls->certificatePem), ec);
    if (ec) throw std::runtime_error("rendezvous server: the TLS certificate is not usable");
    impl_->tls->use_private_key(asio::buffer(o.tls->keyPem), asio::ssl::context::pem, ec);
    if (ec) throw std::runtime_error("rendezvous server: the TLS key is not usable");
  }
  error_code ec;
  const auto address = asio::ip::make_address(o.listen, ec);
  if (ec) throw std::runtime_error("rendezvous server: not an address: " + o.listen);
  const tcp::endpoint endpoint(address, o.port);
  impl_->acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the one before succeeded, so the message below carries the first error.
  if (!ec) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw std::runtime_error("rendezvous server: cannot listen on " + o.listen + ": " + ec.message());
  // With port 0 the system picks a free port, so the real one is read back from the socket.
  impl_->port = impl_->acceptor.local_endpoint().port();
  std::string host = address.is_unspecified() ? (address.is_v6() ? "::1" : "127.0.0.1") : o.listen;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string prefix = o.prefix;
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  // The prefix ends up empty or with a leading slash and no trailing one: "api/" becomes "/api"
  // and "/" becomes empty.
  if (!prefix.empty() && prefix.front() != '/') prefix.insert(prefix.begin(), '/');
  o.prefix = prefix;
  impl_->base = std::string(o.tls ? "https" : "http") + "://" + host + ":" + std::to_string(impl_->port) + prefix;
  // Comes before the thread starts, because run() returns at once when the context has no work.
  impl_->accept();
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

RendezvousServer::~RendezvousServer() { stop(); }

void RendezvousServer::stop() {
  // Held to the end, so a second caller waits until the thread is gone and then returns. Must not
  // be called on the io thread, which cannot join itself.
  std::lock_guard g(impl_->stopLock);
  if (impl_->stopped) return;
  impl_->stopped = true;
  auto* impl = impl_.get();
  asio::post(impl->io, [impl] {
    impl->closing = true;
    error_code ignored;
    impl->acceptor.close(ignored);
    for (const auto& peer : impl->peers) peer->close(1001);
  });
  // Give the close frames a moment to leave, then stop the thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // The first question is queued behind the closing handler above, so an empty set means the peers
  // have really ended. A peer that does not answer its close holds this up only until about the
  // deadline.
  while (std::chrono::steady_clock::now() < deadline) {
    // Shared with the handler, which may run after this loop has given up waiting for it.
    auto idle = std::make_shared<std::promise<bool>>();
    auto done = idle->get_future();
    asio::post(impl->io, [impl, idle] { idle->set_value(impl->peers.empty()); });
    if (done.wait_for(std::chrono::seconds(1)) == std::future_status::ready && done.get()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // run() returns without working through what is still queued; those handlers are destroyed with
  // the context.
  impl->io.stop();
  impl->thread.join();
  // Must follow the join: from here on onIo() runs its function directly on the caller's thread.
  impl->running = false;
}

std::uint16_t RendezvousServer::port() const { return impl_->port; }
std::string RendezvousServer::baseUrl() const { return impl_->base; }

std::vector<std::string> RendezvousServer::registeredHosts() const {
  return impl_->onIo([impl = impl_.get()] {
    std::vector<std::string> ids;
    for (const auto& [id, entry] : impl->hosts) ids.push_back(id);
    return ids;
  });
}

bool RendezvousServer::isRegistered(const std::string& hostId) const {
  return impl_->onIo([impl = impl_.get(), hostId] { return impl->hosts.contains(hostId); });
}

namespace {
template <typename F>
void withHost(RendezvousServer::Impl& impl, const std::string& hostId, F fn) {
  // fn runs on the io thread, where sending to a peer is allowed. An id that is not registered is
  // passed over without an error.
  impl.onIo([&impl, &hostId, &fn] {
    auto it = impl.hosts.find(hostId);
    if (it != impl.hosts.end()) fn(*it->second.connection);
    return 0;
  });
}
}  // namespace

void RendezvousServer::sendBackoff(const std::string& hostId, double seconds) {
  const auto text = rv::backoffText(seconds);
  withHost(*impl_, hostId, [&](Peer& p) { p.send(true, Bytes(text.begin(), text.end())); });
}
void RendezvousServer::sendText(const std::string& hostId, const std::string& text) {
  withHost(*impl_, hostId, [&](Peer& p) { p.send(true, Bytes(text.begin(), text.end())); });
}
void RendezvousServer::sendBinary(const std::string& hostId, const Bytes& bytes) {
  withHost(*impl_, hostId, [&](Peer& p) { p.send(false, bytes); });
}
void RendezvousServer::freeze(const std::string& hostId) {
  withHost(*impl_, hostId, [&](Peer& p) { p.freeze(); });
}
// A graceful drop lets queued messages leave and then sends close code 1001; the other way cuts
// the connection at once.
void RendezvousServer::dropHost(const std::string& hostId, Drop how) {
  withHost(*impl_, hostId, [&](Peer& p) {
    if (how == Drop::graceful) {
      p.close(1001);
    } else {
      p.abort();
    }
  });
}
// Applies to visitors that connect afterwards and stays until it is replaced; an empty value
// restores normal handling.
void RendezvousServer::setVisitScript(std::optional<VisitScript> script) {
  impl_->onIo([impl = impl_.get(), &script] {
    impl->visitScript = std::move(script);
    return 0;
  });
}
void RendezvousServer::scriptTurnAnswer(ScriptedAnswer answer) {
  impl_->onIo([impl = impl_.get(), &answer] {
    impl->scripted.push_back(std::move(answer));
    return 0;
  });
}
void RendezvousServer::advanceClock(double seconds) {
  impl_->onIo([impl = impl_.get(), seconds] {
    // Offsets add up: 30 and then 45 seconds put now() 75 seconds ahead.
    impl->clockOffset += seconds;
    return 0;
  });
}

std::map<std::string, int> RendezvousServer::counters() const {
  // Like the getters below, returns a copy made under the lock, so the caller's result does not
  // change while the server goes on.
  std::lock_guard g(impl_->statsLock);
  return impl_->counts;
}
int RendezvousServer::count(const std::string& key) const {
  std::lock_guard g(impl_->statsLock);
  auto it = impl_->counts.find(key);
  // A key that was never counted reads as 0 and is not added to the map.
  return it == impl_->counts.end() ? 0 : it->second;
}
std::vector<std::string> RendezvousServer::reportedUsers() const {
  std::lock_guard g(impl_->statsLock);
  return impl_->users;
}
std::vector<RendezvousServer::Attempt> RendezvousServer::attempts() const {
  std::lock_guard g(impl_->statsLock);
  return impl_->attemptList;
}
std::vector<std::uint16_t> RendezvousServer::closeCodesReceived() const {
  std::lock_guard g(impl_->statsLock);
  return impl_->closeCodes;
}
std::vector<std::string> RendezvousServer::logLines() const {
  std::lock_guard g(impl_->statsLock);
  return impl_->lines;
}

}  // namespace qx::testing
