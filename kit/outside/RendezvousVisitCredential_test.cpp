// Relay credentials over real HTTP on loopback: what is sent, and which answers give one.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "kit/outside/RendezvousVisit.hpp"
#include "platform/dispatch/Queue.hpp"
#include "platform/http/testserver/TestServer.hpp"

namespace qx {
namespace {

using Credential = RendezvousVisit::Credential;
using http::TestReply;
using http::TestRequest;

// Must stay a JSON object whose last character is its closing brace: the oversize case cuts that
// one character off and appends another member.
const std::string good =
    R"({"username":"u","password":"SECRETPW","urls":["turn:127.0.0.1:3478?transport=udp"],"ttl":600,"renew":"SECRETTOKEN"})";

struct Fetched {
  std::optional<Credential> credential;
  bool onQueue = false;
  double seconds = 0;
};

// Starts the fetch on the queue and blocks the calling thread until the callback has run. Call it
// from outside the queue: the callback comes on that same queue, so waiting there would never end.
Fetched fetchFrom(Queue& queue, const http::Url& base, const std::map<std::string, std::string>& body) {
  std::promise<Fetched> promise;
  const auto started = std::chrono::steady_clock::now();
  queue.sync([&] {
    Credential::fetch(base, body, queue, [&](std::optional<Credential> c) {
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      // Whether the queue is current can only be asked here, inside the callback, so it travels
      // back with the result.
      promise.set_value(Fetched{std::move(c), queue.isCurrent(), seconds});
    });
  });
  // The wait also keeps promise and started alive, which the callback holds by reference.
  return promise.get_future().get();
}

TEST(RendezvousCredentialFetch, OnlyA200WithAUsableBodyGivesACredential) {
  // The handler reads both by reference. They change only between fetches, after fetchFrom has
  // returned.
  std::string answer;
  int status = 200;
  http::TestServer server([&](const TestRequest& request) {
    // A client that followed the redirect would ask for /rv/elsewhere, and the server's list of
    // requests would show it.
    if (request.target == "/rv/v1/turn" && status == 302) {
      return TestReply::answer(302, {{"location", "/rv/elsewhere"}});
    }
    return TestReply::answer(status, {{"content-type", "application/json"}}, answer);
  });
  Queue queue("test.fetch");
  const auto base = *http::Url::parse("http://127.0.0.1:" + std::to_string(server.port()) + "/rv");

  answer = good;
  const auto got = fetchFrom(queue, base, {{"ticket", "VElDS0VU"}});
  ASSERT_TRUE(got.credential);
  EXPECT_TRUE(got.onQueue);
  EXPECT_EQ(got.credential->server, "127.0.0.1:3478");
  // With EXPECT_TRUE a failure does not print the token that was received.
  EXPECT_TRUE(got.credential->renew == std::optional<std::string>("SECRETTOKEN"));
  const auto first = server.requests().at(0);
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.target, "/rv/v1/turn");
  EXPECT_EQ(first.headers.at("content-type"), "application/json");
  EXPECT_EQ(first.body, R"({"ticket":"VElDS0VU"})");

  // The body is still the good one, so the status alone must refuse it.
  for (const int refused : {401, 500, 302}) {
    SCOPED_TRACE(refused);
    status = refused;
    EXPECT_FALSE(fetchFrom(queue, base, {{"renew", "x"}}).credential);
  }
  // The redirect was not followed.
  for (const auto& request : server.requests()) EXPECT_NE(request.target, "/rv/elsewhere");

  status = 200;
  // Still well-formed JSON with every needed member, but the padding alone is 66560 bytes, over 64
  // KiB, so only its size can refuse it.
  answer = good.substr(0, good.size() - 1) + R"(,"pad":")" + std::string(65 * 1024, 'x') + "\"}";
  EXPECT_FALSE(fetchFrom(queue, base, {{"renew", "x"}}).credential);
}

TEST(RendezvousCredentialFetch, AnAnswerLaterThanFiveSecondsGivesNothing) {
  http::TestServer server([](const TestRequest&) { return TestReply::hanging(); });
  Queue queue("test.fetch");
  const auto base = *http::Url::parse("http://127.0.0.1:" + std::to_string(server.port()));
  const auto got = fetchFrom(queue, base, {{"ticket", "VElDS0VU"}});
  EXPECT_FALSE(got.credential);
  EXPECT_TRUE(got.onQueue);
  // The window allows timer slack around five seconds, yet a fetch that fails at once falls below
  // it.
  EXPECT_GE(got.seconds, 4.5);
  EXPECT_LT(got.seconds, 15);
}

TEST(RendezvousCredentialFetch, TheUsedReportGoesWithoutAContentTypeAndRefusedBasesSendNothing) {
  std::promise<TestRequest> seen;
  std::once_flag once;
  http::TestServer server([&](const TestRequest& request) {
    // A second set_value would throw inside the handler; a repeated request is left for the count
    // below to catch.
    std::call_once(once, [&] { seen.set_value(request); });
    return TestReply::ok("");
  });
  Queue queue("test.report");
  queue.sync([&] {
    // The ftp base names the same port and goes first, so a report sent for it would reach this
    // server and be counted.
    Credential::reportUsed(*http::Url::parse("ftp://127.0.0.1:" + std::to_string(server.port())), "x", queue);
    Credential::reportUsed(*http::Url::parse("http://127.0.0.1:" + std::to_string(server.port())), "u1", queue);
  });
  auto future = seen.get_future();
  // reportUsed is given no callback here, so its arrival at the server is the only sign to wait
  // for.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto request = future.get();
  EXPECT_EQ(request.target, "/v1/turn/used");
  EXPECT_EQ(request.body, R"({"username":"u1"})");
  EXPECT_FALSE(request.headers.contains("content-type"));
  EXPECT_EQ(server.requests().size(), 1u);

  // Plain http to a host that is not loopback. The refusal must still come through the callback,
  // or fetchFrom would wait for ever.
  const auto refused = fetchFrom(queue, *http::Url::parse("http://203.0.113.1:1"), {{"ticket", "x"}});
  EXPECT_FALSE(refused.credential);
  EXPECT_TRUE(refused.onQueue);
}

}  // namespace
}  // namespace qx
