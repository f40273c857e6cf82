/*
 * Drives the client over real loopback sockets, mostly against an echo server that runs on its own
 * thread. The server records what it received and Log records what the client's callbacks
 * reported, each under its own mutex, and the tests poll both with waitFor. Client calls go
 * through queue.sync, so send results are the connection's own answers, and calls made in one
 * block come before any handler posted meanwhile. Each test drops its client on the queue before
 * the Log goes, because the callbacks hold a plain pointer to it. That something does not happen
 * is checked by a short sleep followed by a count.
 */
#include "platform/http/WebSocketClient.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/dispatch/Queue.hpp"
#include "platform/http/testserver/TestServer.hpp"
#include "testing/Wait.hpp"

namespace qx::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qx::testing::waitFor;

// A web-socket server on 127.0.0.1 for these tests. It echoes every message and obeys a few
// text commands: "close N" closes with code N, "big N" sends N binary bytes, "freeze" stops
// reading web-socket frames (no pongs, no close answer) and watches the raw socket for its end.
class EchoServer {
 public:
  explicit EchoServer(std::optional<TestCertificates> certificates = std::nullopt) {
    // With certificates the server speaks wss, without them plain ws; accept() and url() both
    // follow tls_.
    if (certificates) {
      tls_.emplace(asio::ssl::context::tls_server);
      tls_->use_certificate_chain(asio::buffer(certificates->certificatePem));
      tls_->use_private_key(asio::buffer(certificates->keyPem), asio::ssl::context::pem);
    }
    // Port 0 lets the system pick a free port, which is read back after the bind, so tests do not
    // collide.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // Queued before the thread starts: run() returns at once when the context has no work.
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~EchoServer() {
    // Posted so that the acceptor is touched only on the server's thread. The join then makes sure
    // no handler is running when the members are destroyed.
    asio::post(io_, [this] {
      error_code ignored;
      acceptor_.close(ignored);
      io_.stop();
    });
    thread_.join();
  }

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/") const {
    return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Filled on the server's thread. A connection is counted when accepted, before any TLS handshake
  // or upgrade, while targets and hosts are added once its HTTP request has been read.
  struct Seen {
    std::vector<std::string> targets, hosts, messages;
    int connections = 0;
    std::vector<int> closeCodes;   // close frames received from clients
    int ended = 0;                 // connections whose TCP stream ended
    std::optional<Clock::time_point> frozenEnd;
  };
  Seen seen() const {
    // Hands out a copy, so a test can look through it without holding the lock.
    std::lock_guard g(lock_);
    return seen_;
  }

 private:
  // One accepted connection, over a plain or TLS stream. Its pending handlers own it, so it
  // disappears when a step ends without starting another.
  template <typename Ws>
  struct Session : std::enable_shared_from_this<Session<Ws>> {
    EchoServer* server;
    Ws ws;
    beast::flat_buffer buffer;
    bhttp::request<bhttp::string_body> request;
    std::deque<std::pair<bool, std::string>> out;
    bool writing = false;
    std::array<char, 4096> raw{};

    template <typename... A>
    Session(EchoServer* s, A&&... a) : server(s), ws(std::forward<A>(a)...) {}

    void start() {
      auto self = this->shared_from_this();
      // The upgrade request is read by hand and then passed to async_accept, which gives the test
      // its target and Host header.
      bhttp::async_read(ws.next_layer(), buffer, request, [self](error_code ec, std::size_t) {
        if (ec) return self->gone();
        {
          std::lock_guard g(self->server->lock_);
          self->server->seen_.targets.emplace_back(self->request.target());
          self->server->seen_.hosts.emplace_back(self->request[bhttp::field::host]);
        }
        // This is 8 MiB, far above the 600 KiB message that the queue test sends.
        self->ws.read_message_max(8u << 20);
        self->ws.async_accept(self->request, [self](error_code aec) {
          if (aec) return self->gone();
          self->read();
        });
      });
    }
    void read() {
      auto self = this->shared_from_this();
      ws.async_read(buffer, [self](error_code ec, std::size_t) {
        if (ec) {
          // A close frame leaves its code; a stream that just breaks off is counted in ended
          // alone.
          if (ec == websocket::error::closed) {
            std::lock_guard g(self->server->lock_);
            self->server->seen_.closeCodes.push_back(self->ws.reason().code);
          }
          return self->gone();
        }
        std::string text = beast::buffers_to_string(self->buffer.data());
        self->buffer.consume(self->buffer.size());
        const bool isText = self->ws.got_text();
        {
          std::lock_guard g(self->server->lock_);
          self->server->seen_.messages.push_back(text);
        }
        if (isText && text.rfind("close ", 0) == 0) {
          // Skips the six characters of the command word and its space, so "close 4404" closes
          // with 4404.
          self->ws.async_close(websocket::close_reason(static_cast<std::uint16_t>(std::stoi(text.substr(6)))),
                               [self](error_code) { self->gone(); });
          return;
        }
        // No further web-socket read is started, so pings and close frames stay unanswered. The
        // message itself was recorded above, which tells a test that the freeze has begun.
        if (isText && text == "freeze") return self->watchRaw();
        if (isText && text.rfind("big ", 0) == 0) {
          // "big 65537" is answered with one binary message of 65537 bytes, which lets a test land
          // exactly on or just over the client's limit.
          self->queue(false, std::string(std::stoul(text.substr(4)), 'b'));
        } else {
          self->queue(isText, text);
        }
        self->read();
      });
    }
    void watchRaw() {
      auto self = this->shared_from_this();
      // Reads below the web-socket layer and throws the bytes away; draining them is what lets the
      // end of the stream show up as an error. The time is noted then, and ended is not raised.
      beast::get_lowest_layer(ws).socket().async_read_some(asio::buffer(raw), [self](error_code ec, std::size_t) {
        if (!ec) return self->watchRaw();
        std::lock_guard g(self->server->lock_);
        self->server->seen_.frozenEnd = Clock::now();
      });
    }
    void queue(bool text, std::string bytes) {
      out.emplace_back(text, std::move(bytes));
      pump();
    }
    void pump() {
      // One write at a time, as Beast requires; the completion handler picks up whatever was
      // queued meanwhile.
      if (writing || out.empty()) return;
      writing = true;
      auto self = this->shared_from_this();
      ws.text(out.front().first);
      // The message stays at the front of the deque until its write is done, since the buffer
      // points into it. Adding to the back of a deque does not move existing elements.
      ws.async_write(asio::buffer(out.front().second), [self](error_code, std::size_t) {
        self->writing = false;
        self->out.pop_front();
        self->pump();
      });
    }
    void gone() {
      std::lock_guard g(server->lock_);
      ++server->seen_.ended;
    }
  };

  void accept() {
    acceptor_.async_accept([this](error_code ec, tcp::socket socket) {
      // Closing the acceptor brings an error here, which ends the chain of accepts.
      if (ec) return;
      {
        std::lock_guard g(lock_);
        ++seen_.connections;
      }
      if (tls_) {
        using Ws = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
        auto session = std::make_shared<Session<Ws>>(this, std::move(socket), *tls_);
        session->ws.next_layer().async_handshake(asio::ssl::stream_base::server, [session](error_code hec) {
          // After a failed handshake the session just goes away: nothing is recorded beyond the
          // connection count.
          if (!hec) session->start();
        });
      } else {
        auto session = std::make_shared<Session<websocket::stream<beast::tcp_stream>>>(this, std::move(socket));
        session->start();
      }
      accept();
    });
  }

  // Declared before the acceptor, which is constructed from it.
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::optional<asio::ssl::context> tls_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  Seen seen_;
};

Url url(const std::string& text) {
  auto parsed = Url::parse(text);
  // A text that does not parse marks the test as failed but lets it go on with an empty Url.
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Url{});
}

// What the client reported, filled on the queue.
struct Log {
  std::mutex lock;
  int opened = 0;
  std::vector<std::string> texts;
  std::vector<std::vector<std::uint8_t>> binaries;
  std::vector<WebSocketClient::End> ends;
  // Becomes true if a callback runs anywhere but on the queue, and stays true.
  bool offQueue = false;

  // The returned functions refer to this Log and to the queue, so both must outlive the client's
  // last callback.
  WebSocketClient::Callbacks callbacks(Queue& queue) {
    auto check = [this, &queue] {
      if (!queue.isCurrent()) offQueue = true;
    };
    return {
        .onOpen = [this, check] { check(); std::lock_guard g(lock); ++opened; },
        .onText = [this, check](std::string t) { check(); std::lock_guard g(lock); texts.push_back(std::move(t)); },
        .onBinary = [this, check](std::vector<std::uint8_t> b) { check(); std::lock_guard g(lock); binaries.push_back(std::move(b)); },
        .onEnd = [this, check](WebSocketClient::End e) { check(); std::lock_guard g(lock); ends.push_back(std::move(e)); },
    };
  }
  template <typename F>
  auto read(F f) {
    // The lock is held while f runs and is not recursive, so f must not call endCount() or
    // failure().
    std::lock_guard g(lock);
    return f(*this);
  }
  std::size_t endCount() { return read([](Log& l) { return l.ends.size(); }); }
  std::optional<WebSocketError::Kind> failure() {
    return read([](Log& l) -> std::optional<WebSocketError::Kind> {
      // No end yet and an end by the peer's close frame both give nullopt; tests wait for
      // endCount() first to tell them apart.
      if (l.ends.empty()) return std::nullopt;
      if (auto* f = std::get_if<WebSocketClient::Failed>(&l.ends.front())) return f->error.kind;
      return std::nullopt;
    });
  }
};

// Makes the client on its queue, the way owners do.
std::shared_ptr<WebSocketClient> open(Queue& queue, const std::string& text, Log& log,
                                      WebSocketClient::Options options = {}) {
  return queue.sync([&] { return WebSocketClient::connect(url(text), queue, log.callbacks(queue), options); });
}

void drop(Queue& queue, std::shared_ptr<WebSocketClient>& client) {
  // Resetting on the queue makes the destructor silence the connection at once, so no callback
  // touches the Log after this returns.
  queue.sync([&] { client.reset(); });
}

TEST(WebSocketClient, EchoesTextAndBinaryWithTargetAndHost) {
  EchoServer server;
  Queue queue("ws");
  Log log;
  auto client = open(queue, server.url("/rv/v1/host/ab?k=v"), log);
  ASSERT_TRUE(waitFor([&] { return log.read([](Log& l) { return l.opened; }) == 1; }));
  queue.sync([&] {
    EXPECT_TRUE(client->isOpen());
    client->sendText("hello");
    client->sendBinary({0, 1, 2, 255});
  });
  ASSERT_TRUE(waitFor([&] { return log.read([](Log& l) { return l.texts.size() == 1 && l.binaries.size() == 1; }); }));
  log.read([](Log& l) {
    EXPECT_EQ(l.texts[0], "hello");
    // The values 0 and 255 show that binary data is neither cut at a zero byte nor treated as
    // text.
    EXPECT_EQ(l.binaries[0], (std::vector<std::uint8_t>{0, 1, 2, 255}));
    EXPECT_FALSE(l.offQueue);
    return 0;
  });
  const auto seen = server.seen();
  ASSERT_EQ(seen.targets.size(), 1u);
  EXPECT_EQ(seen.targets[0], "/rv/v1/host/ab?k=v");
  // The port belongs in the Host header because it is not the scheme's default.
  EXPECT_EQ(seen.hosts[0], "127.0.0.1:" + std::to_string(server.port()));
  drop(queue, client);
}

TEST(WebSocketClient, SendsBeforeOpenGoFirstInOrderUpToTheCap) {
  EchoServer server;
  Queue queue("ws");
  Log log;
  std::size_t accepted = 0;
  std::shared_ptr<WebSocketClient> client;
  queue.sync([&] {
    client = WebSocketClient::connect(url(server.url()), queue, log.callbacks(queue));
    // The loop occupies the queue, so the posted start cannot run in between and every send meets
    // the waiting queue. Of m0 to m299 the first 256 are taken and 44 refused.
    for (int i = 0; i < 300; ++i) accepted += client->sendText("m" + std::to_string(i)) ? 1 : 0;
  });
  EXPECT_EQ(accepted, WebSocketClient::maxQueuedMessages);
  ASSERT_TRUE(waitFor([&] { return server.seen().messages.size() == 256; }));
  const auto seen = server.seen();
  EXPECT_EQ(seen.messages.front(), "m0");
  // Ending at m255 shows that the newest messages were dropped and not the oldest.
  EXPECT_EQ(seen.messages.back(), "m255");
  drop(queue, client);

  // The byte cap: the message that would pass 1 MiB is the one dropped.
  EchoServer second;
  Log log2;
  queue.sync([&] {
    client = WebSocketClient::connect(url(second.url()), queue, log2.callbacks(queue));
    EXPECT_TRUE(client->sendBinary(std::vector<std::uint8_t>(600 * 1024, 1)));
    // Two of these make 1228800 bytes, over the limit of 1048576. The refusal leaves the counts
    // alone, so the five bytes of the next text still fit.
    EXPECT_FALSE(client->sendBinary(std::vector<std::uint8_t>(600 * 1024, 2)));
    EXPECT_TRUE(client->sendText("after"));
  });
  ASSERT_TRUE(waitFor([&] { return second.seen().messages.size() == 2; }));
  EXPECT_EQ(second.seen().messages[1], "after");
  drop(queue, client);
}

TEST(WebSocketClient, EndsAreReportedOnce) {
  // Each case sends one command that makes the server end the connection or break the size limit,
  // and expects either a close code or a failure kind. 65537 is one byte over the default limit of
  // 64 * 1024.
  struct Case {
    const char* what;
    std::string command;
    std::optional<std::uint16_t> closedBy;
    std::optional<WebSocketError::Kind> failure;
  } cases[] = {
      {"peer closes with 4404", "close 4404", 4404, {}},
      {"peer closes with 1000", "close 1000", 1000, {}},
      {"message over 64 KiB", "big 65537", {}, WebSocketError::Kind::messageTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EchoServer server;
    Queue queue("ws");
    Log log;
    auto client = open(queue, server.url(), log);
    queue.sync([&] { client->sendText(c.command); });
    ASSERT_TRUE(waitFor([&] { return log.endCount() == 1; }));
    // Leaves time for a wrongly repeated report to arrive before the count is checked again.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(log.endCount(), 1u);
    log.read([&](Log& l) {
      if (c.closedBy) {
        auto* closed = std::get_if<WebSocketClient::ClosedByPeer>(&l.ends[0]);
        EXPECT_TRUE(closed && closed->code == *c.closedBy);
      } else {
        auto* failed = std::get_if<WebSocketClient::Failed>(&l.ends[0]);
        EXPECT_TRUE(failed && failed->error.kind == *c.failure);
      }
      return 0;
    });
    queue.sync([&] {
      EXPECT_FALSE(client->isOpen());
      // On the queue the result is the connection's own, so a send after the end must return
      // false.
      EXPECT_FALSE(client->sendText("late"));
    });
    drop(queue, client);
  }
}

TEST(WebSocketClient, MessageAtTheCapArrives) {
  EchoServer server;
  Queue queue("ws");
  Log log;
  auto client = open(queue, server.url(), log);
  // 65536 equals the default limit, so the limit is inclusive: this size arrives, while one byte
  // more ends the connection in the test above.
  queue.sync([&] { client->sendText("big 65536"); });
  ASSERT_TRUE(waitFor([&] { return log.read([](Log& l) { return l.binaries.size(); }) == 1; }));
  EXPECT_EQ(log.read([](Log& l) { return l.binaries[0].size(); }), 65536u);
  EXPECT_EQ(log.endCount(), 0u);
  drop(queue, client);
}

TEST(WebSocketClient, PingGetsPongAndOwnersCloseIsSilent) {
  EchoServer server;
  Queue queue("ws");
  Log log;
  auto client = open(queue, server.url(), log);
  ASSERT_TRUE(waitFor([&] { return log.read([](Log& l) { return l.opened; }) == 1; }));
  // -1 stands for no answer so far, 0 for done(false) and 1 for done(true).
  std::atomic<int> pong{-1};
  queue.sync([&] { client->ping([&](bool ok) { pong = ok ? 1 : 0; }); });
  ASSERT_TRUE(waitFor([&] { return pong != -1; }));
  EXPECT_EQ(pong, 1);

  queue.sync([&] { client->close(1001); });
  // The code arrives at the server as a real close frame, so close() did more than cut the socket.
  ASSERT_TRUE(waitFor([&] { return server.seen().closeCodes.size() == 1; }));
  EXPECT_EQ(server.seen().closeCodes[0], 1001);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(log.endCount(), 0u);
  drop(queue, client);
}

TEST(WebSocketClient, FrozenPeerGivesNoPongAndCloseNeverBlocks) {
  EchoServer server;
  Queue queue("ws");
  Log log;
  auto client = open(queue, server.url(), log);
  queue.sync([&] { client->sendText("freeze"); });
  // The server has to have seen the command before the ping goes out, or it might still answer.
  ASSERT_TRUE(waitFor([&] { return server.seen().messages.size() == 1; }));
  std::atomic<int> pong{-1};
  queue.sync([&] { client->ping([&](bool ok) { pong = ok ? 1 : 0; }); });
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(pong, -1);

  const auto before = Clock::now();
  queue.sync([&] { client->close(1001); });
  EXPECT_LT(Clock::now() - before, 100ms);
  drop(queue, client);  // the close goes on without its owner
  // The wait must be longer than closeGrace, which is five seconds.
  ASSERT_TRUE(waitFor([&] { return server.seen().frozenEnd.has_value(); }, 10s));
  const auto shutAfter = *server.seen().frozenEnd - before;
  // A lower bound just under the grace shows that the timer cut the connection; had dropping the
  // client done it, the end would have come almost at once.
  EXPECT_GE(shutAfter, 4500ms);
  EXPECT_EQ(pong, -1);  // silenced by the owner's close
  EXPECT_EQ(log.endCount(), 0u);
}

TEST(WebSocketClient, DroppingTheClientEndsTheConnectionSilently) {
  EchoServer server;
  Queue queue("ws");
  Log log;
  auto client = open(queue, server.url(), log);
  ASSERT_TRUE(waitFor([&] { return log.read([](Log& l) { return l.opened; }) == 1; }));
  drop(queue, client);
  // The server's read fails as the socket goes away, which raises ended without waiting for any
  // grace.
  ASSERT_TRUE(waitFor([&] { return server.seen().ended == 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(log.endCount(), 0u);
}

TEST(WebSocketClient, ConnectFailuresArePostedWithTheirKind) {
  // A TCP listener that accepts and never answers the upgrade.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the zeroed address is 0, so the system chooses one; getsockname reads it back
  // below.
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // accept() is never called. The kernel completes TCP connections from the backlog, so the client
  // connects and then waits for an upgrade answer until its time-out.
  ASSERT_EQ(::listen(silent, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
  const auto silentPort = std::to_string(ntohs(a.sin_port));
  // An HTTP server that refuses the upgrade.
  TestServer refusing([](const TestRequest&) { return TestReply::answer(404); });

  struct Case {
    std::string url;
    WebSocketError::Kind kind;
  } cases[] = {
      {"ws://203.0.113.1:80/", WebSocketError::Kind::refusedUrl},
      {"http://127.0.0.1:80/", WebSocketError::Kind::refusedUrl},
      {"ws://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/", WebSocketError::Kind::connectFailed},
      {"ws://127.0.0.1:" + silentPort + "/", WebSocketError::Kind::timedOut},
      {"ws://localhost:" + std::to_string(refusing.port()) + "/", WebSocketError::Kind::handshakeFailed},
  };
  Queue queue("ws");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Log log;
    const auto started = Clock::now();
    std::shared_ptr<WebSocketClient> client;
    queue.sync([&] {
      // The short limit keeps the silent listener's case quick; it applies to the other cases as
      // well.
      client = WebSocketClient::connect(url(c.url), queue, log.callbacks(queue), {.connectTimeout = 300ms});
      // This block still occupies the queue, so even a URL refused straight away cannot have been
      // reported yet.
      EXPECT_EQ(log.endCount(), 0u);  // never inline
      EXPECT_FALSE(client->isOpen());
    });
    ASSERT_TRUE(waitFor([&] { return log.endCount() == 1; }));
    EXPECT_EQ(log.failure(), c.kind);
    if (c.kind == WebSocketError::Kind::timedOut) {
      // Slightly under the 300 ms limit, to leave some slack in the timing.
      EXPECT_GE(Clock::now() - started, 280ms);
    }
    drop(queue, client);
  }
  ::close(silent);
}

TEST(WebSocketClient, WssVerifiesTheServerAgainstTheGivenAuthority) {
  auto certificates = makeTestCertificates({}, {"127.0.0.1"});
  // Issued for the same address but by a different authority, so the authority is what sets the
  // failing case apart.
  auto stranger = makeTestCertificates({}, {"127.0.0.1"});
  EchoServer server(certificates);
  Queue queue("ws");

  Log trusted;
  // The client gets the authority that issued the server's certificate, so the handshake succeeds
  // and the echo comes back over TLS.
  auto client = open(queue, server.url(), trusted, {.tls = TlsContext::make({false, {certificates.authorityPem}})});
  queue.sync([&] { client->sendText("over tls"); });
  ASSERT_TRUE(waitFor([&] { return trusted.read([](Log& l) { return l.texts.size(); }) == 1; }));
  drop(queue, client);

  Log other;
  // Same server, other authority: verification fails during the TLS handshake, before any upgrade
  // request is sent.
  client = open(queue, server.url(), other, {.tls = TlsContext::make({false, {stranger.authorityPem}})});
  ASSERT_TRUE(waitFor([&] { return other.endCount() == 1; }));
  EXPECT_EQ(other.failure(), WebSocketError::Kind::tlsFailed);
  drop(queue, client);
}

}  // namespace
}  // namespace qx::http
