#include <gtest/gtest.h>

#include <future>

#include "platform/dispatch/Queue.hpp"
#include "platform/http/HttpClient.hpp"
#include "platform/http/testserver/TestServer.hpp"

namespace qx::http {
namespace {

using namespace std::chrono_literals;
using Kind = HttpError::Kind;
using Result = std::expected<HttpResponse, HttpError>;

Url url(const std::string& text) {
  auto parsed = Url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Url{});
}

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

struct Outcome {
  Result result;
  bool onQueue = false;
  std::chrono::steady_clock::duration took{};
};

// Posts from the queue and waits (bounded) for done.
Outcome post(Queue& queue, const Url& target, const HttpClient::Headers& headers, const std::string& body,
             std::chrono::milliseconds timeout, std::size_t maxBody, std::shared_ptr<const TlsContext> tls = nullptr) {
  std::promise<Outcome> promise;
  const auto started = std::chrono::steady_clock::now();
  queue.sync([&] {
    HttpClient::post(target, headers, bytes(body), timeout, maxBody, queue, [&, started](Result r) {
      promise.set_value(Outcome{std::move(r), queue.isCurrent(), std::chrono::steady_clock::now() - started});
    }, tls);
  });
  auto future = promise.get_future();
  if (future.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "done never ran";
    return Outcome{std::unexpected(HttpError{}), false, {}};
  }
  return future.get();
}

TEST(HttpPost, SendsOnePostAndAnswersOnTheQueue) {
  TestServer server([](const TestRequest&) { return TestReply::ok("{\"ok\":1}"); });
  Queue queue("post");
  auto out = post(queue, url("http://127.0.0.1:" + std::to_string(server.port()) + "/rv/v1/turn"),
                  {{"content-type", "application/json"}}, "{\"ticket\":\"AA==\"}", 2s, HttpClient::defaultMaxPostBody);
  ASSERT_TRUE(out.result) << out.result.error().description;
  EXPECT_TRUE(out.onQueue);
  EXPECT_EQ(out.result->status, 200);
  EXPECT_EQ(std::string(out.result->body.begin(), out.result->body.end()), "{\"ok\":1}");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/rv/v1/turn");
  EXPECT_EQ(requests[0].body, "{\"ticket\":\"AA==\"}");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[0].headers.at("content-length"), "17");
}

TEST(HttpPost, AnswersAndFailures) {
  struct Case {
    const char* what;
    TestReply reply;
    std::optional<int> status;  // else the failure below
    Kind failure;
  } cases[] = {
      {"unauthorised with a body", TestReply::answer(401, {}, "{\"username\":\"u\"}"), 401, {}},
      {"server error", TestReply::answer(500, {}, "x"), 500, {}},
      // A redirect is only a status: following it could hand the request to another server.
      {"redirect", TestReply::answer(302, {{"Location", "/elsewhere"}}), 302, {}},
      {"at the cap", TestReply::ok(std::string(64 * 1024, 'a')), 200, {}},
      {"over the cap", TestReply::ok(std::string(65 * 1024, 'a')), std::nullopt, Kind::bodyTooLarge},
      {"garbage", TestReply::raw("SSH-2.0-nothing\r\n\r\n"), std::nullopt, Kind::badResponse},
      {"closed without a word", TestReply::closing(), std::nullopt, Kind::badResponse},
      {"silent", TestReply::hanging(), std::nullopt, Kind::timedOut},
  };
  Queue queue("post");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestServer server([&](const TestRequest&) { return c.reply; });
    auto out = post(queue, url("http://localhost:" + std::to_string(server.port()) + "/v1/turn"), {}, "{}", 500ms,
                    HttpClient::defaultMaxPostBody);
    EXPECT_TRUE(out.onQueue);
    EXPECT_EQ(server.requests().size(), 1u);  // never a second request
    if (c.status) {
      ASSERT_TRUE(out.result) << out.result.error().description;
      EXPECT_EQ(out.result->status, *c.status);
    } else {
      ASSERT_FALSE(out.result);
      EXPECT_EQ(out.result.error().kind, c.failure) << out.result.error().description;
    }
    if (c.failure == Kind::timedOut) {
      EXPECT_GE(out.took, 450ms);
      EXPECT_LT(out.took, 5s);
    }
  }
}

TEST(HttpPost, RefusedAddressesAreReportedOnTheQueueNotInline) {
  Queue queue("post");
  for (const char* text : {"http://203.0.113.1/v1/turn", "ftp://127.0.0.1/v1/turn", "ws://127.0.0.1/v1/turn"}) {
    SCOPED_TRACE(text);
    std::promise<std::pair<Result, bool>> promise;
    bool returned = false;
    queue.sync([&] {
      HttpClient::post(url(text), {}, {}, 1s, 1000, queue, [&](Result r) {
        promise.set_value({std::move(r), returned && queue.isCurrent()});
      });
      returned = true;
    });
    auto future = promise.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    auto [result, afterReturn] = future.get();
    EXPECT_TRUE(afterReturn);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Kind::refusedUrl);
  }
}

TEST(HttpPost, TlsVerifiesAgainstTheGivenAuthority) {
  auto certificates = makeTestCertificates({}, {"127.0.0.1"});
  auto stranger = makeTestCertificates({}, {"127.0.0.1"});
  TestServer server([](const TestRequest&) { return TestReply::ok("secret"); }, certificates);
  Queue queue("post");
  const auto target = url("https://127.0.0.1:" + std::to_string(server.port()) + "/v1/turn");
  auto trusted = TlsContext::make({false, {certificates.authorityPem}});
  auto ok = post(queue, target, {}, "{}", 3s, 1000, trusted);
  ASSERT_TRUE(ok.result) << ok.result.error().description;
  EXPECT_EQ(ok.result->status, 200);

  auto other = post(queue, target, {}, "{}", 3s, 1000, TlsContext::make({false, {stranger.authorityPem}}));
  ASSERT_FALSE(other.result);
  EXPECT_EQ(other.result.error().kind, Kind::tlsFailed);

  auto broken = post(queue, target, {}, "{}", 3s, 1000, TlsContext::make({false, {"not a certificate"}}));
  ASSERT_FALSE(broken.result);
  EXPECT_EQ(broken.result.error().kind, Kind::tlsFailed);
}

TEST(TlsContext, ProcessAnchorsMakeANewContextAndRefuseGarbage) {
  auto certificates = makeTestCertificates({}, {"127.0.0.1"});
  auto before = TlsContext::process();
  EXPECT_FALSE(TlsContext::addProcessAnchor("no certificate here"));
  EXPECT_EQ(TlsContext::process(), before);
  ASSERT_TRUE(TlsContext::addProcessAnchor(certificates.authorityPem));
  auto after = TlsContext::process();
  EXPECT_NE(after, before);
  EXPECT_FALSE(after->problem());

  TestServer server([](const TestRequest&) { return TestReply::ok("x"); }, certificates);
  Queue queue("post");
  const auto target = url("https://127.0.0.1:" + std::to_string(server.port()) + "/");
  auto withProcess = post(queue, target, {}, "", 3s, 1000);
  ASSERT_TRUE(withProcess.result) << withProcess.result.error().description;
  // A connection that started with the old context keeps it.
  auto withOld = post(queue, target, {}, "", 3s, 1000, before);
  ASSERT_FALSE(withOld.result);
  EXPECT_EQ(withOld.result.error().kind, Kind::tlsFailed);
}

}  // namespace
}  // namespace qx::http
