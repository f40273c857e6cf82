// The versions fetch through the real HTTP client and settings store, against loopback servers.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/service/KillSwitch.hpp"
#include "platform/crypto/EcdsaP256.hpp"
#include "platform/encoding/Base64.hpp"
#include "platform/http/HttpClient.hpp"
#include "platform/http/testserver/TestServer.hpp"
#include "platform/settings/SettingsStore.hpp"
#include "testing/ScratchDir.hpp"

namespace qx {
namespace {

using namespace std::chrono_literals;
using http::TestReply;
using http::TestRequest;

constexpr const char* defaultsKey = "qx.versions";
constexpr const char* path = "/qx/versions.json";

std::string textOf(const Bytes& b) { return {b.begin(), b.end()}; }
Bytes bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// A fresh key pair for signing documents. The public key is read from the signer's own PEM text,
// so signer must stay declared before key: members are initialised in that order.
struct Signer {
  crypto::p256::SigningKey signer = crypto::p256::SigningKey::generate();
  crypto::p256::PublicKey key = *crypto::p256::PublicKey::fromPem(signer.publicKeyPem());

  // The envelope around body; pad is an extra member, which readers ignore.
  Bytes envelope(const std::string& body, std::size_t pad = 0) const {
    nlohmann::json doc{{"body", body}, {"sig", base64Encode(signer.sign(bytesOf(body)))}};
    if (pad > 0) doc["pad"] = std::string(pad, 'x');
    return bytesOf(doc.dump());
  }
  // A signed document of exactly size bytes.
  Bytes envelopeOfSize(const std::string& body, std::size_t size) const {
    // The one-character pad brings in the member's name, quotes and comma; taking 1 off leaves the
    // size without any padding. If that envelope has 200 bytes, bare is 199 and a size of 1000
    // takes 801 pad characters. The size asked for must be greater than bare, or the subtraction
    // wraps.
    const std::size_t bare = envelope(body, 1).size() - 1;
    return envelope(body, size - bare);
  }
};

// Picks the URL scheme and the certificates the test server presents.
enum class Server { plain, tls, tlsForAnotherName, tlsByAStranger };

// hops redirects (each relative, through 301/302/303/307/308 in turn) before body is served.
http::TestServer::Handler redirecting(int hops, Bytes body) {
  return [hops, body = textOf(body)](const TestRequest& request) {
    // The first path counts as hop 0 and "/hop/3" as hop 3, so the handler needs no state between
    // requests.
    const int at = request.target == path ? 0 : std::stoi(request.target.substr(std::string_view("/hop/").size()));
    if (at == hops) return TestReply::ok(body);
    const int codes[] = {301, 302, 303, 307, 308};
    // With hops = 1 the first request gets a 301 to /hop/1, which serves the body: two requests.
    // With hops = 11 the requests for hops 0 to 10 are all redirected; the test expects the client
    // to give up there, after 11 requests, without asking for /hop/11.
    return TestReply::answer(codes[at % 5], {{"Location", "/hop/" + std::to_string(at + 1)}});
  };
}

// The settings file as it is on disk, with its inode: the store replaces the file on every write.
struct FileState {
  ino_t inode = 0;
  Bytes bytes;
  friend bool operator==(const FileState&, const FileState&) = default;
};
std::optional<FileState> fileState(const std::filesystem::path& file) {
  struct stat st {};
  // No file gives an empty state, which equals another empty one, so "still not created" can be
  // checked the same way as "not rewritten".
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return FileState{st.st_ino, testing::readAll(file)};
}

// Each case puts a copy in a fresh store, runs one fetch against its own server, then checks the
// result, the bytes on disk, whether the file was touched and what the server was asked.
TEST(KillSwitchFetchOverHttp, KeepsTheNewestValidAnswerAndFallsBackOnEveryFailure) {
  const Signer k;
  const Bytes seq5 = k.envelope(R"({"seq":5,"min":{"linux":"1.0"}})");
  const Bytes seq5Again = k.envelope(R"({"min":{"linux":"1.0"},"seq":5})");  // same values, other bytes
  const Bytes seq5Changed = k.envelope(R"({"seq":5,"min":{"linux":"2.0"}})");
  const Bytes seq4 = k.envelope(R"({"seq":4,"min":{"linux":"3.0"}})");
  const Bytes seq6 = k.envelope(R"({"seq":6,"min":{"linux":"1.1"}})");
  // The pair sits on both sides of the size limit: 1048576 bytes are accepted, one more is
  // refused. Both carry seq 7, newer than the stored 5, so only the size can make the second one
  // lose.
  const Bytes atTheCap = k.envelopeOfSize(R"({"seq":7})", std::size_t{1} << 20);
  const Bytes overTheCap = k.envelopeOfSize(R"({"seq":7})", (std::size_t{1} << 20) + 1);

  const auto good = http::makeTestCertificates({"localhost"}, {"127.0.0.1"});
  const auto otherName = http::makeTestCertificates({"other.test"}, {});
  // Has the right names, but its authority is left out of the client's trust anchors below.
  // otherName is the reverse: a trusted authority with the wrong name. Each TLS failure thus has a
  // single cause.
  const auto stranger = http::makeTestCertificates({"localhost"}, {"127.0.0.1"});
  const http::HttpClient client(
      http::HttpClient::Options{.systemTrust = true, .trustAnchors = {good.authorityPem, otherName.authorityPem}});

  // The bytes are copied into the handler, so it does not refer back to the document it was made
  // from.
  const auto serve = [](const Bytes& b) { return [b = textOf(b)](const TestRequest&) { return TestReply::ok(b); }; };
  const auto reply = [](TestReply r) { return [r](const TestRequest&) { return r; }; };

  const struct Case {
    const char* name;
    std::optional<Bytes> stored;
    Server server;
    http::TestServer::Handler handler;
    std::optional<Bytes> want;  // the stored copy afterwards; fetch gives its file
    std::size_t requests;       // what the server saw
    // Only the silent server shortens this, to 300 ms, so that its case ends quickly.
    std::chrono::milliseconds timeout = 5s;
  } cases[] = {
      {"nothing stored, served file kept", std::nullopt, Server::plain, serve(seq5), seq5, 1},
      {"older file ignored", seq5, Server::plain, serve(seq4), seq5, 1},
      {"same seq and map: stored bytes kept", seq5, Server::plain, serve(seq5Again), seq5, 1},
      {"same seq, changed map", seq5, Server::plain, serve(seq5Changed), seq5Changed, 1},
      {"newer file", seq5, Server::plain, serve(seq6), seq6, 1},
      {"not modified", seq5, Server::plain, reply(TestReply::answer(304)), seq5, 1},
      {"not found, with a valid body", seq5, Server::plain, reply(TestReply::answer(404, {}, textOf(seq6))), seq5, 1},
      {"server error, nothing stored", std::nullopt, Server::plain, reply(TestReply::answer(500, {}, textOf(seq6))),
       std::nullopt, 1},
      {"garbage body", seq5, Server::plain, reply(TestReply::ok("<html>versions</html>")), seq5, 1},
      {"closed by the server", seq5, Server::plain, reply(TestReply::closing()), seq5, 1},
      {"no answer within the time limit", seq5, Server::plain, reply(TestReply::hanging()), seq5, 1, 300ms},
      {"one redirect followed", seq5, Server::plain, redirecting(1, seq6), seq6, 2},
      {"eleven redirects", seq5, Server::plain, redirecting(11, seq6), seq5, 11},
      {"a body of 1 MiB", seq5, Server::plain, serve(atTheCap), atTheCap, 1},
      {"a body over 1 MiB", seq5, Server::plain, serve(overTheCap), seq5, 1},
      {"tls with a trusted authority", seq5, Server::tls, serve(seq6), seq6, 1},
      {"tls certificate for another name", seq5, Server::tlsForAnotherName, serve(seq6), seq5, 0},
      {"tls certificate of an untrusted authority", seq5, Server::tlsByAStranger, serve(seq6), seq5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps a file accepted in one from becoming the stored copy of the
    // next.
    const testing::ScratchDir folder("qx-versions");
    auto store = settings::SettingsStore::openStandard(folder.path());
    ASSERT_TRUE(store);
    if (c.stored) {
      ASSERT_TRUE(store->setBytes(defaultsKey, *c.stored));
    }
    // Taken after the stored copy is put in place, so that write does not count as a change made
    // by fetch.
    const auto before = fileState(store->file());

    // Stays empty for the plain server, which then speaks HTTP without TLS.
    std::optional<http::TestCertificates> certificates;
    if (c.server == Server::tls) certificates = good;
    if (c.server == Server::tlsForAnotherName) certificates = otherName;
    if (c.server == Server::tlsByAStranger) certificates = stranger;
    http::TestServer server(c.handler, certificates);
    const std::string url = std::string(c.server == Server::plain ? "http" : "https") +
                            "://localhost:" + std::to_string(server.port()) + path;

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const auto started = std::chrono::steady_clock::now();
    const auto got = KillSwitch::fetch(url, defaultsKey, k.key, KillSwitch::systemEnvironment(client, *store, c.timeout));
    const auto took = std::chrono::steady_clock::now() - started;
    // fetch has to stay silent on both streams, in the failing cases too.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // The injected limit, not the 10 s default, bounds a silent server.
    EXPECT_LT(took, 5s);

    // The expected file is parsed from the expected bytes, so the returned value and the stored
    // copy are held to the same document.
    EXPECT_EQ(got, c.want ? VersionsFile::parse(*c.want, k.key) : std::nullopt);
    // Opened anew, so the check reads what reached the disk and not what the first store object
    // may remember.
    auto reopened = settings::SettingsStore::openStandard(folder.path());
    ASSERT_TRUE(reopened);
    // Compared as booleans: a failure would otherwise print a megabyte.
    EXPECT_TRUE(reopened->bytes(defaultsKey) == c.want) << "the stored copy is not the expected bytes";
    // Equal bytes alone would miss a needless rewrite of the same content; the inode shows it, as
    // each write replaces the file.
    if (c.want == c.stored) {
      EXPECT_TRUE(fileState(store->file()) == before) << "the settings file was rewritten";
    }

    const auto requests = server.requests();
    // The two bad-certificate cases expect 0: the handshake fails before any request is sent.
    EXPECT_EQ(requests.size(), c.requests);
    if (!requests.empty()) {
      EXPECT_EQ(requests[0].target, path);
    }
    // Checked for every request, so the method and the user agent must also survive each redirect.
    for (const auto& request : requests) {
      EXPECT_EQ(request.method, "GET");
      const auto agent = request.headers.find("user-agent");
      EXPECT_TRUE(agent != request.headers.end() && agent->second == "qx") << request.target;
    }
  }
}

}  // namespace
}  // namespace qx
