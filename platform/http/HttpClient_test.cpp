/*
 * Exercises the blocking get over real sockets on the loopback interface. A test gives TestServer
 * a handler that chooses the reply, then compares what the client returned with what the server
 * recorded. The cases cover the request itself, statuses and transport failures, redirects,
 * refused addresses, certificate checks and the deadline. Failures are compared by kind, which
 * shows at which step the client stopped.
 */
#include "platform/http/HttpClient.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/http/testserver/TestServer.hpp"

namespace qx::http {
namespace {

using namespace std::chrono_literals;
using Kind = HttpError::Kind;

// EXPECT is used because ASSERT needs a function that returns void. A text that does not parse
// marks the test as failed, and the test goes on with an empty Url.
Url url(const std::string& text) {
  auto parsed = Url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Url{});
}

std::string bodyText(const HttpResponse& r) { return std::string(r.body.begin(), r.body.end()); }

TEST(HttpClient, SendsOneGetWithTheCallersHeaders) {
  TestServer server([](const TestRequest&) { return TestReply::ok("hello"); });
  HttpClient client;
  auto response = client.get(url("http://127.0.0.1:" + std::to_string(server.port()) + "/dir/versions.json?x=1"),
                             {{"User-Agent", "qx"}}, 2s);
  ASSERT_TRUE(response) << response.error().description;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(bodyText(*response), "hello");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/dir/versions.json?x=1");
  // The header went out as "User-Agent" and is looked up in lower case, so the server's map must
  // hold lower-case names.
  EXPECT_EQ(requests[0].headers.at("user-agent"), "qx");
  EXPECT_EQ(requests[0].headers.at("host"), "127.0.0.1:" + std::to_string(server.port()));
}

TEST(HttpClient, AnswersAndTransportFailures) {
  // The two cap rows sit on either side of the limit: 1000 bytes pass and 1001 do not. "cut short"
  // announces 10 bytes and sends 3, so the end of the connection is an error and not the end of
  // the body.
  struct Case {
    const char* what;
    TestReply reply;
    std::size_t maxBody;
    std::optional<int> status;  // else the failure below
    // Read only when status is empty. The {} in the rows with a status is a filler and not an
    // expected kind.
    Kind failure;
  } cases[] = {
      {"not modified", TestReply::answer(304), 1000, 304, {}},
      {"not found", TestReply::answer(404, {}, "missing"), 1000, 404, {}},
      {"server error", TestReply::answer(500), 1000, 500, {}},
      {"body at the cap", TestReply::ok(std::string(1000, 'a')), 1000, 200, {}},
      {"body over the cap", TestReply::ok(std::string(1001, 'a')), 1000, std::nullopt, Kind::bodyTooLarge},
      {"body over the default cap", TestReply::ok(std::string((1u << 20) + 1, 'a')), HttpClient::defaultMaxBody,
       std::nullopt, Kind::bodyTooLarge},
      {"garbage", TestReply::raw("SSH-2.0-nothing\r\n\r\n"), 1000, std::nullopt,
       Kind::badResponse},
      {"closed without a word", TestReply::closing(), 1000, std::nullopt, Kind::badResponse},
      {"cut short", TestReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"),
       1000, std::nullopt, Kind::badResponse},
      {"silent", TestReply::hanging(), 1000, std::nullopt, Kind::timedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh server for each row, so no reply or connection carries over from the one before.
    TestServer server([&](const TestRequest&) { return c.reply; });
    HttpClient client;
    const auto started = std::chrono::steady_clock::now();
    // The silent row has to use up the whole 300 ms, while the others should end well before it.
    auto response = client.get(url("http://localhost:" + std::to_string(server.port()) + "/"), {}, 300ms, c.maxBody);
    if (c.status) {
      ASSERT_TRUE(response) << response.error().description;
      EXPECT_EQ(response->status, *c.status);
      EXPECT_EQ(bodyText(*response), c.reply.body);
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().kind, c.failure) << response.error().description;
    }
    // Bounded by the timeout, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
}

TEST(HttpClient, FollowsRedirectsUpToTen) {
  // /r/N redirects to r/N+1 (relative) until N reaches the limit, which answers.
  for (const int chain : {1, 10, 11}) {
    SCOPED_TRACE(chain);
    // Indexed by n % 5, so the chains of 10 and 11 meet each code at least twice, while the chain
    // of 1 sees only 301.
    const int codes[] = {301, 302, 303, 307, 308};
    TestServer server([&](const TestRequest& request) {
      // Skips "/r/", so "/r/7" gives 7.
      const int n = std::stoi(request.target.substr(3));
      if (n == chain) return TestReply::ok("end " + std::to_string(n));
      // From "/r/7" the Location is "../r/8", which goes up to the root and comes out as "/r/8".
      // This also tests that dot segments are resolved.
      return TestReply::answer(codes[n % 5], {{"Location", "../r/" + std::to_string(n + 1)}});
    });
    HttpClient client;
    auto response = client.get(url("http://127.0.0.1:" + std::to_string(server.port()) + "/r/0"), {}, 3s);
    if (chain <= HttpClient::maxRedirects) {
      ASSERT_TRUE(response) << response.error().description;
      EXPECT_EQ(bodyText(*response), "end " + std::to_string(chain));
      // One request for each redirect and one for the final answer, so a chain of 10 takes 11.
      EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(chain + 1));
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().kind, Kind::tooManyRedirects);
      // The requests are /r/0 to /r/10. The last one brings the eleventh redirect, which is not
      // followed, so /r/11 is never asked for.
      EXPECT_EQ(server.requests().size(), 11u);
    }
  }
}

TEST(HttpClient, ChecksEveryHopsAddress) {
  struct Case {
    const char* location;
    std::optional<Kind> failure;
  } cases[] = {
      {"http://192.0.2.1/elsewhere", Kind::refusedUrl},  // refused before any connection
      {"ftp://127.0.0.1/file", Kind::refusedUrl},
      {"//[::1]:1/", Kind::connectFailed},
      {"not a url at all \x01", Kind::badResponse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    // The row "//[::1]:1/" has no scheme and takes http from the current URL. It passes the
    // loopback check, so its failure comes from the connection and not from a refusal.
    TestServer server([&](const TestRequest&) { return TestReply::answer(302, {{"Location", c.location}}); });
    HttpClient client;
    auto response = client.get(url("http://127.0.0.1:" + std::to_string(server.port()) + "/"), {}, 2s);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, *c.failure) << response.error().description;
  }
  // A 3xx without a Location is an answer.
  TestServer bare([](const TestRequest&) { return TestReply::answer(302); });
  // The client is a temporary that is gone after this statement. The response owns its data and
  // can still be read.
  auto response = HttpClient().get(url("http://127.0.0.1:" + std::to_string(bare.port()) + "/"), {}, 2s);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 302);
}

TEST(HttpClient, RefusesAddressesItMustNotReach) {
  struct Case {
    const char* text;
    Kind failure;
  } cases[] = {
      {"http://example.test/versions.json", Kind::refusedUrl},
      {"http://10.0.0.1/", Kind::refusedUrl},
      {"ws://127.0.0.1/", Kind::refusedUrl},
      {"file://localhost/etc/passwd", Kind::refusedUrl},
  };
  // Names under .test are reserved and do not resolve in public DNS. Getting refusedUrl for one,
  // and not resolveFailed, shows that the host text is judged before any lookup.
  HttpClient client;
  for (const auto& c : cases) {
    auto response = client.get(url(c.text), {}, 1s);
    ASSERT_FALSE(response) << c.text;
    EXPECT_EQ(response.error().kind, c.failure) << c.text;
  }
  // An allowed address where nothing listens: the URL passes the checks and the failure comes from
  // the connect step.
  auto refused = client.get(url("http://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/"), {}, 1s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::connectFailed);
}

TEST(HttpClient, VerifiesTheServerCertificate) {
  // good and stranger carry the same name and address, so only the authority behind them can make
  // the difference in the "authority not trusted" row. That relies on each call making an
  // authority of its own.
  const auto good = makeTestCertificates({"localhost"}, {"127.0.0.1"});
  const auto otherName = makeTestCertificates({"other.test"}, {});
  const auto stranger = makeTestCertificates({"localhost"}, {"127.0.0.1"});
  struct Case {
    const char* what;
    // A reference, so the certificates above must outlive the table.
    const TestCertificates& served;
    std::vector<std::string> anchors;
    const char* host;
    bool ok;
  } cases[] = {
      {"trusted, by name", good, {good.authorityPem}, "localhost", true},
      {"trusted, by address", good, {good.authorityPem}, "127.0.0.1", true},
      {"certificate for another name", otherName, {otherName.authorityPem}, "localhost", false},
      {"certificate for another address", otherName, {otherName.authorityPem}, "127.0.0.1", false},
      {"authority not trusted", stranger, {good.authorityPem}, "localhost", false},
      {"no authority of ours", good, {}, "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestServer server([](const TestRequest&) { return TestReply::ok("secure"); }, c.served);
    // System trust stays on in each row, so the last one also shows that the system's authorities
    // do not vouch for a test certificate.
    HttpClient client(HttpClient::Options{.systemTrust = true, .trustAnchors = c.anchors});
    auto response =
        client.get(url("https://" + std::string(c.host) + ":" + std::to_string(server.port()) + "/v"), {}, 3s);
    if (c.ok) {
      ASSERT_TRUE(response) << response.error().description;
      EXPECT_EQ(bodyText(*response), "secure");
      ASSERT_EQ(server.requests().size(), 1u);
      EXPECT_EQ(server.requests()[0].target, "/v");
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().kind, Kind::tlsFailed) << response.error().description;
      // The handshake comes before the request is written, so a failed check must leave the server
      // without any request.
      EXPECT_TRUE(server.requests().empty());
    }
  }
}

TEST(HttpClient, TimesOutOnAServerThatNeverShakesHands) {
  // A socket that listens but never accepts: the kernel completes the connection and the
  // TLS handshake then waits for an answer until the deadline.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // Zeroed, so the port is 0 and the kernel picks a free one at bind. getsockname then writes the
  // chosen port back into a for the URL below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  HttpClient client;
  // ntohs is needed because the port in a is in network byte order.
  auto response = client.get(url("https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/"), {}, 300ms);
  ::close(fd);
  // Checked after the close, because a failing ASSERT returns at once and would leave the socket
  // open.
  ASSERT_FALSE(response);
  // Giving up closes the client's socket and makes the handshake fail too, but the kind must name
  // the deadline and not tlsFailed.
  EXPECT_EQ(response.error().kind, Kind::timedOut);
}

}  // namespace
}  // namespace qx::http
