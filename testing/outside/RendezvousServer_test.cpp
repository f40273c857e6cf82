/*
 * Runs a RendezvousServer on loopback in every test and drives it from the client side, through
 * web sockets, HTTP POSTs and raw TCP requests. Socket records what arrives on a connection under
 * a lock, since callbacks fill its lists while the test thread polls them. The usual path is
 * registerHost, which reads the challenge, signs its nonce and waits for the ok; after that,
 * visitors can exchange mailbox frames and tickets are accepted. Results are read back from close
 * codes, HTTP statuses and the server's counters and log lines. Secrets used along the way are
 * collected and searched for in the log.
 */
#include "testing/outside/RendezvousServer.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <mutex>

#include "kit/protocol/Hex.hpp"
#include "kit/security/HostIdentity.hpp"
#include "kit/security/Json.hpp"
#include "platform/dispatch/Queue.hpp"
#include "platform/encoding/Base64.hpp"
#include "platform/http/HttpClient.hpp"
#include "platform/http/WebSocketClient.hpp"
#include "platform/http/testserver/TestServer.hpp"
#include "testing/Wait.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;
using http::WebSocketClient;
namespace rv = rendezvous;

Bytes bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string text(const Bytes& b) { return {b.begin(), b.end()}; }

// A target that does not parse records a test failure and yields an empty Url, so the caller
// carries on instead of dereferencing nothing.
http::Url url(const std::string& s) {
  auto u = http::Url::parse(s);
  EXPECT_TRUE(u) << s;
  return u.value_or(http::Url{});
}

std::string wsBase(const RendezvousServer& server) {
  auto base = server.baseUrl();
  return (base.rfind("https", 0) == 0 ? "wss" : "ws") + base.substr(base.find(':'));
}

// One web socket to the server and what came back on it.
class Socket {
 public:
  // The callbacks capture this, so a Socket must stay at one address while it is connected;
  // registerHost hands out a unique_ptr for that reason. The client is created, used and released
  // in blocks run on the queue, never directly on the test thread.
  Socket(Queue& queue, const std::string& target, std::shared_ptr<const http::TlsContext> tls = nullptr)
      : queue_(queue) {
    ws_ = queue.sync([&] {
      WebSocketClient::Callbacks callbacks{
          .onOpen = nullptr,
          .onText = [this](std::string t) { std::lock_guard g(lock_); texts_.push_back(std::move(t)); },
          .onBinary = [this](std::vector<std::uint8_t> b) { std::lock_guard g(lock_); binaries_.push_back(std::move(b)); },
          .onEnd = [this](WebSocketClient::End e) { std::lock_guard g(lock_); end_ = std::move(e); },
      };
      return WebSocketClient::connect(url(target), queue, std::move(callbacks), {.tls = tls});
    });
  }
  ~Socket() {
    // The client goes first, on its queue, while the lock and the lists its callbacks write to
    // still exist.
    queue_.sync([&] { ws_.reset(); });
  }
  void sendText(const std::string& t) {
    queue_.sync([&] { ws_->sendText(t); });
  }
  void sendBinary(const Bytes& b) {
    queue_.sync([&] { ws_->sendBinary(b); });
  }
  // Whether a pong comes within wait.
  bool pong(std::chrono::milliseconds wait) {
    // The flag is shared with the callback because an answer can arrive after this method has
    // given up and returned. It stays -1 with no answer and becomes 0 for a failed ping; both give
    // false once the wait is over.
    auto answered = std::make_shared<std::atomic<int>>(-1);
    queue_.sync([&] { ws_->ping([answered](bool ok) { *answered = ok ? 1 : 0; }); });
    return waitFor([&] { return *answered == 1; }, wait);
  }
  std::optional<std::string> text(std::size_t index, std::chrono::milliseconds wait = 5s) {
    // The end of the socket also stops the wait, so a text that can no longer come does not cost
    // the full timeout. Indexes count from the start of the connection and reading removes
    // nothing: on a registered host 0 is the challenge, 1 the ok, and 2 the first text after that.
    waitFor([&] { std::lock_guard g(lock_); return texts_.size() > index || end_; }, wait);
    std::lock_guard g(lock_);
    if (texts_.size() > index) return texts_[index];
    return std::nullopt;
  }
  std::optional<Bytes> binary(std::size_t index, std::chrono::milliseconds wait = 5s) {
    waitFor([&] { std::lock_guard g(lock_); return binaries_.size() > index || end_; }, wait);
    std::lock_guard g(lock_);
    if (binaries_.size() > index) return binaries_[index];
    return std::nullopt;
  }
  std::size_t binaryCount() {
    std::lock_guard g(lock_);
    return binaries_.size();
  }
  // The peer's close code, once the socket has ended (0 for any other end).
  std::optional<int> closedWith(std::chrono::milliseconds wait = 5s) {
    waitFor([&] { std::lock_guard g(lock_); return end_.has_value(); }, wait);
    std::lock_guard g(lock_);
    // An empty result means the socket was still open when the wait ran out, which keeps a timeout
    // apart from the 0 of an end without a close code.
    if (!end_) return std::nullopt;
    if (auto* c = std::get_if<WebSocketClient::ClosedByPeer>(&*end_)) return c->code;
    return 0;
  }
  bool failedWith(http::WebSocketError::Kind kind) {
    // Called only for its wait. It takes the lock itself, and std::mutex is not recursive, so the
    // lock below may be taken only after it returns.
    closedWith();
    std::lock_guard g(lock_);
    auto* f = end_ ? std::get_if<WebSocketClient::Failed>(&*end_) : nullptr;
    return f && f->error.kind == kind;
  }

 private:
  Queue& queue_;
  std::shared_ptr<WebSocketClient> ws_;
  std::mutex lock_;
  std::vector<std::string> texts_;
  std::vector<Bytes> binaries_;
  std::optional<WebSocketClient::End> end_;
};

// Gives nothing when the text is absent, is not JSON, has another "t", or lacks a nonce that
// decodes, so callers need a single check before signing.
std::optional<Bytes> nonceOf(const std::optional<std::string>& challenge) {
  if (!challenge) return std::nullopt;
  auto v = json::parse(bytes(*challenge));
  if (!v || json::string(*v, "t") != "challenge") return std::nullopt;
  auto n = json::string(*v, "nonce");
  return n ? base64Decode(*n) : std::nullopt;
}

// Signs the nonce with signer but can present the public key of keyOf instead. authText(stranger,
// n, &host) therefore carries the key that matches the path id and a signature that does not
// belong to it, which gets past the id check and fails at the signature.
std::string authText(const HostIdentity& signer, ByteView nonce, const HostIdentity* keyOf = nullptr) {
  const auto& pub = (keyOf ? *keyOf : signer).publicKey();
  return text(json::dump(json::Value{{"t", "auth"},
                                     {"pub", base64Encode(pub)},
                                     {"sig", base64Encode(*signer.signRendezvous(nonce))}}));
}

// A host connection that answered its challenge correctly.
std::unique_ptr<Socket> registerHost(Queue& queue, const RendezvousServer& server, const HostIdentity& identity) {
  auto host = std::make_unique<Socket>(queue, wsBase(server) + "/v1/host/" + hexString(identity.hostID()));
  auto nonce = nonceOf(host->text(0));
  EXPECT_TRUE(nonce && nonce->size() == 32);
  // EXPECT_TRUE does not end the function, so a missing nonce must return here, before it is
  // dereferenced. The caller then holds a connection that never registered.
  if (!nonce) return host;
  host->sendText(authText(identity, *nonce));
  EXPECT_EQ(host->text(1), R"({"t":"ok"})");
  return host;
}

struct Post {
  int status = 0;  // 0: no answer
  std::string body;
};

Post post(Queue& queue, const std::string& target, const std::string& body) {
  std::promise<Post> promise;
  queue.sync([&] {
    // The client's own limit of 5 s is shorter than the 10 s wait below, so a silent server
    // normally shows up as status 0 rather than as an unfulfilled promise. The queue has to run on
    // another thread, because this one blocks until the answer is in.
    http::HttpClient::post(url(target), {{"content-type", "application/json"}}, bytes(body), 5s, 64 * 1024, queue,
                           [&](std::expected<http::HttpResponse, http::HttpError> r) {
                             promise.set_value(r ? Post{r->status, text(r->body)} : Post{});
                           });
  });
  auto f = promise.get_future();
  EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
  return f.get();
}

// offset shifts the ticket's issue time against the wall clock, in seconds, while its lifetime
// stays 600. With -700 the ticket ran out 100 seconds ago; with 120 it is issued two minutes in
// the future.
std::string ticketBody(const HostIdentity& identity, double offset = 0, std::uint32_t session = 1) {
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto ticket = identity.makeTicket(session, now + offset, 600);
  return text(json::dump(json::Value{{"ticket", base64Encode(ticket->bytes())}}));
}

// log and lock must be passed together, as the callback locks whenever log is set. Both are used
// on the server's thread and so have to outlive the server. The ttl of 300 differs from the
// default 600, so a test can tell that the option reached the answer.
RendezvousServer::Options options(std::vector<std::string>* log = nullptr, std::mutex* lock = nullptr) {
  RendezvousServer::Options o;
  o.turnUrls = {rv::turnUrl("127.0.0.1", 3478)};
  o.turnUser = "turn-user";
  o.turnPassword = "turn-password-secret";
  o.ttl = 300;
  if (log) {
    o.log = [log, lock](const std::string& line) {
      std::lock_guard g(*lock);
      log->push_back(line);
    };
  }
  return o;
}

// None of the secrets appears in any line.
void expectNoSecret(const std::vector<std::string>& lines, const std::vector<std::string>& secrets) {
  for (const auto& line : lines) {
    for (const auto& secret : secrets) {
      // An empty string is found in every line, so without this skip it would count as a leak each
      // time.
      if (secret.empty()) continue;
      // EXPECT_TRUE on the comparison prints only the expression when it fails, and the message
      // adds just the first 20 characters of the line, so a failure does not print the secret as
      // an operand.
      EXPECT_TRUE(line.find(secret) == std::string::npos) << "a secret in the log line: " << line.substr(0, 20);
    }
  }
}

TEST(RendezvousServer, ProofsAreCheckedAgainstThePathIdAndThisConnectionsNonce) {
  RendezvousServer server(options());
  Queue queue("rv-test");
  const auto host = HostIdentity::generate();
  const auto stranger = HostIdentity::generate();
  const auto id = hexString(host.hostID());
  std::vector<std::string> secrets;

  // A proof made on one connection, to be replayed on the next.
  Socket first(queue, wsBase(server) + "/v1/host/" + id);
  // This connection stays open and unanswered while the cases run. Its proof has to fail on their
  // connections, and then succeed on this one at the end.
  auto firstNonce = nonceOf(first.text(0));
  ASSERT_TRUE(firstNonce);
  const auto replay = authText(host, *firstNonce);
  secrets.push_back(base64Encode(*firstNonce));

  // The answer is built from the nonce each new connection received, so every case differs from a
  // correct proof in one respect. Reasons are matched with at least 1 because "bad signature" is
  // shared by three cases.
  struct Case {
    const char* what;
    std::function<std::string(const Bytes& nonce)> answer;
    std::string reason;
  } cases[] = {
      {"another host's key", [&](const Bytes& n) { return authText(stranger, n); }, "id mismatch"},
      {"the host's key, the stranger's signature", [&](const Bytes& n) { return authText(stranger, n, &host); },
       "bad signature"},
      {"a signature over another nonce", [&](const Bytes&) { return authText(host, Bytes(32, 9)); }, "bad signature"},
      {"a proof from an earlier connection", [&](const Bytes&) { return replay; }, "bad signature"},
      {"bad base64", [](const Bytes&) { return std::string(R"({"t":"auth","pub":"%%","sig":"%%"})"); }, "bad base64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Socket socket(queue, wsBase(server) + "/v1/host/" + id);
    auto nonce = nonceOf(socket.text(0));
    ASSERT_TRUE(nonce);
    // Sent before the proof, so the 1008 and the counted reason below must come from the auth
    // message and not from this text.
    socket.sendText(R"({"t":"hello"})");  // other text is ignored
    const auto answer = c.answer(*nonce);
    secrets.push_back(base64Encode(*nonce));
    secrets.push_back(json::string(*json::parse(bytes(answer)), "sig").value_or(""));
    socket.sendText(answer);
    EXPECT_EQ(socket.closedWith(), 1008);
    EXPECT_FALSE(server.isRegistered(id));
    EXPECT_GE(server.count("auth refused: " + c.reason), 1);
  }

  // The same text that was refused as a replay is accepted here, because its nonce belongs to this
  // connection. The refusals in between have not used it up.
  first.sendText(replay);
  EXPECT_EQ(first.text(1), R"({"t":"ok"})");
  EXPECT_TRUE(server.isRegistered(id));
  first.sendText(authText(stranger, *firstNonce));  // later auths are ignored
  // Nothing is sent back for an ignored message, so the test can only leave the server time to act
  // on it and then look again.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(server.isRegistered(id));
  for (const auto& line : server.logLines()) {
    if (line.rfind("auth refused", 0) == 0) {
      EXPECT_NE(line.find("id=" + id), std::string::npos) << line;
    }
  }
  expectNoSecret(server.logLines(), secrets);
}

TEST(RendezvousServer, MailboxesCarryMessagesBetweenHostAndVisitors) {
  RendezvousServer server(options());
  Queue queue("rv-test");
  const auto identity = HostIdentity::generate();
  const auto id = hexString(identity.hostID());

  Socket early(queue, wsBase(server) + "/v1/c/" + id);
  // The visitor's socket is upgraded first and then closed with 4404, so the absence of a host
  // arrives as a close code and not as an HTTP status.
  EXPECT_EQ(early.closedWith(), 4404);  // no host yet

  auto host = registerHost(queue, server, identity);
  Socket a(queue, wsBase(server) + "/v1/c/" + id);
  Socket b(queue, wsBase(server) + "/v1/c/" + id);
  a.sendBinary({1, 2, 3});
  // Waiting for this frame before the second visitor sends fixes the order: index 0 holds the
  // first visitor's message and index 1 the second's. The dropped text would otherwise have come
  // before {4}.
  auto fromA = host->binary(0);
  ASSERT_TRUE(fromA);
  b.sendText("visitor text is dropped");
  b.sendBinary({4});
  auto fromB = host->binary(1);
  ASSERT_TRUE(fromB);
  auto splitA = rv::splitMailboxFrame(*fromA);
  auto splitB = rv::splitMailboxFrame(*fromB);
  ASSERT_TRUE(splitA && splitB);
  EXPECT_EQ(splitA->second, (Bytes{1, 2, 3}));
  EXPECT_EQ(splitB->second, (Bytes{4}));
  EXPECT_NE(splitA->first, splitB->first);

  host->sendBinary(rv::mailboxFrame(splitB->first, Bytes{7, 7}));
  host->sendBinary(Bytes(fromA->begin(), fromA->begin() + 4));           // 4 bytes: dropped
  host->sendBinary(rv::mailboxFrame(splitA->first ^ 1, Bytes{6}));       // no such mailbox
  // Sent after the two frames that must go nowhere. As the first visitor's first message is {5},
  // neither of them was delivered to it ahead of this one.
  host->sendBinary(rv::mailboxFrame(splitA->first, Bytes{5}));
  EXPECT_EQ(b.binary(0), (Bytes{7, 7}));
  EXPECT_EQ(a.binary(0), (Bytes{5}));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(a.binaryCount(), 1u);
  EXPECT_EQ(b.binaryCount(), 1u);
}

TEST(RendezvousServer, TheNewestHostConnectionWinsAndTheOldVisitsEnd) {
  RendezvousServer server(options());
  Queue queue("rv-test");
  const auto identity = HostIdentity::generate();
  const auto id = hexString(identity.hostID());
  auto older = registerHost(queue, server, identity);
  Socket visit(queue, wsBase(server) + "/v1/c/" + id);
  visit.sendBinary({1});
  // The frame's arrival proves that the visit is attached to the older host connection. Without
  // this wait the replacement could happen first, and the visit would meet the newer host instead.
  ASSERT_TRUE(older->binary(0));
  auto newer = registerHost(queue, server, identity);
  EXPECT_EQ(older->closedWith(), 4000);
  EXPECT_EQ(visit.closedWith(), 4404);
  EXPECT_TRUE(server.isRegistered(id));
  // The replaced connection's late end changes nothing.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(server.isRegistered(id));
  Socket again(queue, wsBase(server) + "/v1/c/" + id);
  again.sendBinary({2});
  // The newer connection's first frame is the new visitor's {2}, so the {1} sent to the older
  // connection is not delivered again.
  auto frame = newer->binary(0);
  ASSERT_TRUE(frame);
  EXPECT_EQ(rv::splitMailboxFrame(*frame)->second, Bytes{2});

  server.dropHost(id, RendezvousServer::Drop::graceful);
  EXPECT_EQ(newer->closedWith(), 1001);
  EXPECT_EQ(again.closedWith(), 4404);
  // Polled, since the client can see the close before the server has taken the host off its list.
  EXPECT_TRUE(waitFor([&] { return !server.isRegistered(id); }));
}

TEST(RendezvousServer, TicketsNeedTheRegisteredHostAndTokensAreSingleUse) {
  // Declared before the server, so they are destroyed after it; its thread may log until the
  // destructor has stopped it.
  std::vector<std::string> log;
  std::mutex lock;
  RendezvousServer server(options(&log, &lock));
  Queue queue("rv-test");
  const auto identity = HostIdentity::generate();
  const auto stranger = HostIdentity::generate();
  const std::string turn = server.baseUrl() + "/v1/turn";

  // Before the host registers, its own ticket is refused.
  auto body = ticketBody(identity);
  // The same body is posted again after registration and succeeds, which shows that the refusal
  // depended on the missing host and did not spend the ticket.
  EXPECT_EQ(post(queue, turn, body).status, 403);
  auto host = registerHost(queue, server, identity);

  auto good = post(queue, turn, body);
  ASSERT_EQ(good.status, 200);
  auto answer = json::parse(bytes(good.body));
  ASSERT_TRUE(answer);
  EXPECT_EQ(json::string(*answer, "username"), "turn-user");
  EXPECT_TRUE(json::string(*answer, "password") == std::string("turn-password-secret"));
  EXPECT_EQ((*answer)["urls"], json::Value::array({"turn:127.0.0.1:3478?transport=udp"}));
  EXPECT_EQ((*answer)["ttl"], 300);
  const auto token = json::string(*answer, "renew").value_or("");
  EXPECT_EQ(token.size(), 32u);

  auto tampered = base64Decode(*json::string(*json::parse(bytes(body)), "ticket"));
  (*tampered)[100] ^= 1;
  // One flipped bit keeps the tampered ticket's length, so it gets as far as the signature check,
  // while "AAAA" decodes to 3 bytes and fails on length. Ticket refusals answer 403, malformed
  // requests 400 and an unknown token 401, all with an empty body. Two cases share the bad request
  // counter, hence at least 1.
  struct Case {
    const char* what;
    std::string body;
    int status;
    std::string counter;
  } cases[] = {
      {"expired", ticketBody(identity, -700), 403, "ticket refused: expired"},
      {"too far ahead", ticketBody(identity, 120), 403, "ticket refused: too far ahead"},
      {"a stranger's valid ticket", ticketBody(stranger), 403, "ticket refused: host not registered"},
      {"badly signed", text(json::dump(json::Value{{"ticket", base64Encode(*tampered)}})), 403,
       "ticket refused: bad signature"},
      {"wrong length", R"({"ticket":"AAAA"})", 403, "ticket refused: wrong length"},
      {"bad json", "{", 400, "turn refused: bad request"},
      {"both members", R"({"ticket":"AAAA","renew":"x"})", 400, "turn refused: bad request"},
      {"unknown token", R"({"renew":"00000000000000000000000000000000"})", 401, "renew refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = post(queue, turn, c.body);
    EXPECT_EQ(out.status, c.status);
    EXPECT_TRUE(out.body.empty());
    EXPECT_GE(server.count(c.counter), 1);
  }

  // Renewal: same user name and password, a new token; the old one is used up.
  const std::string renewBody = R"({"renew":")" + token + R"("})";
  auto renewed = post(queue, turn, renewBody);
  ASSERT_EQ(renewed.status, 200);
  auto second = json::parse(bytes(renewed.body));
  EXPECT_EQ(json::string(*second, "username"), "turn-user");
  EXPECT_TRUE(json::string(*second, "password") == std::string("turn-password-secret"));
  const auto token2 = json::string(*second, "renew").value_or("");
  EXPECT_FALSE(token2 == token);
  EXPECT_EQ(post(queue, turn, renewBody).status, 401);
  // The second token has not been used, so only its age can refuse it: 361 seconds is 61 more than
  // the configured ttl of 300.
  server.advanceClock(300 + 61);
  EXPECT_EQ(post(queue, turn, R"({"renew":")" + token2 + R"("})").status, 401);

  // The used report records the user name, without a content type needed.
  EXPECT_EQ(post(queue, server.baseUrl() + "/v1/turn/used", R"({"username":"turn-user"})").status, 200);
  EXPECT_EQ(server.reportedUsers(), std::vector<std::string>{"turn-user"});

  std::vector<std::string> lines;
  {
    std::lock_guard g(lock);
    lines = log;
  }
  // With no lines at all the search for secrets would pass without checking anything.
  EXPECT_FALSE(lines.empty());
  expectNoSecret(lines, {"turn-password-secret", token, token2, *json::string(*json::parse(bytes(body)), "ticket"),
                         base64Encode(*tampered)});
}

TEST(RendezvousServer, CredentialAnswersAreRateLimitedPerHost) {
  RendezvousServer server(options());
  Queue queue("rv-test");
  const auto identity = HostIdentity::generate();
  auto host = registerHost(queue, server, identity);
  // The loop index becomes the session number, so the tickets differ and the 429 that follows
  // comes from the host's count of answers, not from repeating one ticket.
  for (int i = 0; i < rv::answersPerMinute; ++i) {
    EXPECT_EQ(post(queue, server.baseUrl() + "/v1/turn", ticketBody(identity, 0, i)).status, 200) << i;
  }
  EXPECT_EQ(post(queue, server.baseUrl() + "/v1/turn", ticketBody(identity, 0, 99)).status, 429);
  EXPECT_EQ(server.count("ticket refused: rate limit"), 1);
  // Only the server's monotonic clock moves, past the one-minute window. Tickets are dated by the
  // system clock, so a fresh one is still valid.
  server.advanceClock(61);
  EXPECT_EQ(post(queue, server.baseUrl() + "/v1/turn", ticketBody(identity, 0, 100)).status, 200);
}

// A raw HTTP exchange, for requests the client would never send.
int rawStatus(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::size_t sent = 0;
  while (sent < request.size()) {
    // The server may answer and close before it has read an oversized request. MSG_NOSIGNAL turns
    // the resulting SIGPIPE into an error return, which ends the loop and still lets the status be
    // read.
    const auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  char buffer[64] = {};
  const auto n = ::recv(fd, buffer, sizeof buffer - 1, 0);
  ::close(fd);
  // "HTTP/1.1 404" is 12 bytes long with the status starting at offset 9, and atoi stops at the
  // space after it. A shorter answer, a timeout or a receive error gives 0, while -1 means that no
  // connection was made.
  if (n < 12) return 0;
  return std::atoi(buffer + 9);
}

TEST(RendezvousServer, LimitsAndUnknownPaths) {
  auto o = options();
  o.prefix = "/rv";
  RendezvousServer server(o);
  EXPECT_EQ(server.baseUrl(), "http://127.0.0.1:" + std::to_string(server.port()) + "/rv");
  Queue queue("rv-test");
  const std::string id(32, 'a');
  // The sizes sit just past the limits: a body of 4097 bytes against 4096, and 9000 bytes of
  // padding in a head limited to 8192. The used report takes even "abc", which is not JSON.
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"outside the prefix", "POST /v1/turn HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}", 404},
      {"unknown path", "GET /rv/v2 HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"a GET of the turn path", "GET /rv/v1/turn HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"body over 4 KiB", "POST /rv/v1/turn/used HTTP/1.1\r\nHost: x\r\nContent-Length: 4097\r\n\r\n" +
                               std::string(4097, 'a'), 413},
      {"head over 8 KiB", "GET /rv/v1/turn HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(9000, 'a') + "\r\n\r\n", 413},
      {"used report of any content", "POST /rv/v1/turn/used HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rawStatus(server.port(), c.request), c.status);
  }
  // Bad path ids are not upgraded.
  Socket badId(queue, wsBase(server) + "/v1/host/" + std::string(32, 'A'));
  // The length of 32 is right and only the letter case is wrong; the lowercase id below is
  // upgraded.
  EXPECT_TRUE(badId.failedWith(http::WebSocketError::Kind::handshakeFailed));

  // A web-socket message over 64 KiB closes with 1009.
  Socket big(queue, wsBase(server) + "/v1/host/" + id);
  ASSERT_TRUE(big.text(0));
  // 65537 bytes, one more than 64 KiB. The host has not proved itself yet, so the limit holds
  // before registration too.
  big.sendBinary(Bytes(64 * 1024 + 1, 1));
  EXPECT_EQ(big.closedWith(), 1009);
}

TEST(RendezvousServer, ConnectionsOverTheLimitGet503) {
  auto o = options();
  o.maxConnections = 2;
  RendezvousServer server(o);
  Queue queue("rv-test");
  Socket one(queue, wsBase(server) + "/v1/host/" + std::string(32, 'a'));
  Socket two(queue, wsBase(server) + "/v1/host/" + std::string(32, 'b'));
  // Receiving both challenges proves that both connections are taken and count toward the limit of
  // 2 before the third one is tried.
  ASSERT_TRUE(one.text(0));
  ASSERT_TRUE(two.text(0));
  EXPECT_EQ(rawStatus(server.port(), "GET /v1/turn HTTP/1.1\r\nHost: x\r\n\r\n"), 503);
  EXPECT_EQ(server.count("connection refused: limit"), 1);
}

TEST(RendezvousServer, TestHooksReachTheHost) {
  RendezvousServer server(options());
  Queue queue("rv-test");
  const auto identity = HostIdentity::generate();
  const auto id = hexString(identity.hostID());
  auto host = registerHost(queue, server, identity);
  server.sendBackoff(id, 30);
  // Index 2, because the challenge and the ok came first on this socket.
  auto backoff = json::parse(bytes(host->text(2).value_or("")));
  ASSERT_TRUE(backoff);
  EXPECT_EQ(json::string(*backoff, "t"), "backoff");
  EXPECT_EQ((*backoff)["seconds"], 30);
  server.sendText(id, "plain");
  EXPECT_EQ(host->text(3), "plain");
  server.sendBinary(id, {0, 0, 1, 2, 3});
  EXPECT_EQ(host->binary(0), (Bytes{0, 0, 1, 2, 3}));
  const auto attempts = server.attempts();
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_EQ(attempts[0].hostId, id);
  EXPECT_EQ(attempts[0].kind, RendezvousServer::Attempt::Kind::host);

  EXPECT_TRUE(host->pong(2s));
  server.freeze(id);
  host->pong(300ms);  // one ping may still slip through
  EXPECT_FALSE(host->pong(1500ms));

  server.dropHost(id, RendezvousServer::Drop::abort);
  // 0 and not an empty result: the socket must really have ended within the wait, only without a
  // close code from the peer.
  EXPECT_EQ(host->closedWith(), 0);  // no close frame: a failure
  EXPECT_TRUE(waitFor([&] { return !server.isRegistered(id); }));
}

TEST(RendezvousServer, VisitScriptsAndScriptedAnswers) {
  RendezvousServer server(options());
  Queue queue("rv-test");
  const std::string id(32, 'c');
  // No host is registered under this id, so without the script the visit would be closed with
  // 4404. The scripted text and code 1000 replace that.
  server.setVisitScript(RendezvousServer::VisitScript{{R"({"t":"busy","retryAfter":5})"}, 1000});
  Socket visit(queue, wsBase(server) + "/v1/c/" + id);
  EXPECT_EQ(visit.text(0), R"({"t":"busy","retryAfter":5})");
  EXPECT_EQ(visit.closedWith(), 1000);
  server.setVisitScript(std::nullopt);

  server.scriptTurnAnswer({302, "", 0ms});
  server.scriptTurnAnswer({200, "{\"raw\":1}", 300ms});
  EXPECT_EQ(post(queue, server.baseUrl() + "/v1/turn", "{}").status, 302);
  const auto started = std::chrono::steady_clock::now();
  auto delayed = post(queue, server.baseUrl() + "/v1/turn", "{}");
  EXPECT_EQ(delayed.status, 200);
  EXPECT_EQ(delayed.body, "{\"raw\":1}");
  // The lower bound is 20 ms under the scripted delay, which leaves room for timer differences.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 280ms);
  // Both scripted answers are used up, and "{}" holds neither a ticket nor a renew token.
  EXPECT_EQ(post(queue, server.baseUrl() + "/v1/turn", "{}").status, 400);  // the rules again
}

TEST(RendezvousServer, TlsWithTheRunTimeAuthority) {
  auto certificates = http::makeTestCertificates({}, {"127.0.0.1"});
  auto o = options();
  o.tls = RendezvousServer::Tls{certificates.certificatePem, certificates.keyPem};
  RendezvousServer server(o);
  EXPECT_EQ(server.baseUrl().rfind("https://127.0.0.1:", 0), 0u);
  Queue queue("rv-test");
  auto tls = http::TlsContext::make({false, {certificates.authorityPem}});
  Socket socket(queue, wsBase(server) + "/v1/host/" + std::string(32, 'd'), tls);
  // The challenge is the first thing sent after the upgrade, so receiving it shows that TLS and
  // the web-socket handshake both worked, without registering a host.
  EXPECT_TRUE(nonceOf(socket.text(0)));
}

TEST(RendezvousServer, StopClosesEverySocketWith1001) {
  RendezvousServer server(options());
  Queue queue("rv-test");
  const auto identity = HostIdentity::generate();
  auto host = registerHost(queue, server, identity);
  Socket visit(queue, wsBase(server) + "/v1/c/" + hexString(identity.hostID()));
  visit.sendBinary({1});
  ASSERT_TRUE(host->binary(0));
  server.stop();
  EXPECT_EQ(host->closedWith(), 1001);
  // Either code is right, because the order of closing is open: a visit may be closed by the stop
  // itself, or end because its host went first.
  const auto visitEnd = visit.closedWith();
  EXPECT_TRUE(visitEnd == 1001 || visitEnd == 4404);
}

}  // namespace
}  // namespace qx::testing
