// The update check end to end through the kit's rule, with a key and answers made here.
#include "host/core/KitVersionCheck.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/core/fakes/HostModelFixture.hpp"
#include "platform/crypto/EcdsaP256.hpp"
#include "platform/encoding/Base64.hpp"

namespace qx {
namespace {

using crypto::p256::PublicKey;
using crypto::p256::SigningKey;

// Makes signed answers in the form the check reads: a JSON object with the body as a string and
// its signature in base64. The signature covers the bytes of the body text alone, not the JSON
// around it.
struct Signer {
  SigningKey key = SigningKey::generate();
  // Derived from key, so it must stay declared after it: members are initialized in that order.
  PublicKey publicKey = *PublicKey::fromPem(key.publicKeyPem());
  Bytes envelope(const std::string& body) const {
    const Bytes text(body.begin(), body.end());
    const std::string json = nlohmann::json{{"body", body}, {"sig", base64Encode(key.sign(text))}}.dump();
    return Bytes(json.begin(), json.end());
  }
};

// One key pair for the whole run, made on first use. The envelopes and the public key given to the
// check must come from the same pair, or no signature would match.
const Signer& signer() {
  static const Signer s;
  return s;
}

// What the fake environment answers and what it counts. The lambdas in setupFor hold it by
// reference, so it has to outlive the fixture and any worker still running.
struct Served {
  std::optional<std::string> answer;  // a body served with 200; absent: the fetch fails
  std::optional<std::string> stored;  // the kept copy
  int gets = 0;
};

// A model whose update check runs KillSwitch::check over this environment.
HostModelFixture::Setup setupFor(Served& served, std::string version, bool withUrl = true) {
  HostModelFixture::Setup s;
  if (withUrl) s.build = {{"QXVersionsURL", "https://updates.example.test/versions.json"}};
  s.version = std::move(version);
  s.versionCheck = [&served](std::shared_ptr<MainLoop> loop) {
    KillSwitch::Environment env;
    env.get = [&served](std::string_view) -> std::optional<KillSwitch::HttpAnswer> {
      // Counted before the answer is looked at, so a failed fetch counts too.
      ++served.gets;
      if (!served.answer) return std::nullopt;
      return KillSwitch::HttpAnswer{200, signer().envelope(*served.answer)};
    };
    env.readStored = [&served](std::string_view) -> std::optional<Bytes> {
      if (!served.stored) return std::nullopt;
      return signer().envelope(*served.stored);
    };
    // Discards what the check would keep, so stored stays as the case set it.
    env.writeStored = [](std::string_view, ByteView) {};
    return std::make_shared<KitVersionCheck>(loop, [env](std::string url, std::optional<std::string> version) {
      return KillSwitch::check(std::move(url), "qx.versions", std::move(version), "linux", signer().publicKey, env);
    });
  };
  return s;
}

// Turns the loop until the answer was posted (a worker waits for the kit).
bool settle(HostModelFixture& f) {
  // Gives up after 5000 rounds of at least 1 ms each, so five seconds or a little more.
  for (int i = 0; i < 5000; ++i) {
    if (f.loop->pendingCount() > 0) {
      f.run();
      return true;
    }
    std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(KitVersionCheck, OutOfDateByTheFilesMinimumForLinux) {
  struct Case {
    const char* own;
    std::optional<std::string> answer;
    std::optional<std::string> stored;
    bool outOfDate;
  } cases[] = {
      {"2.0", R"({"seq":2,"min":{"linux":"2.1"}})", std::nullopt, true},
      {"2.0", R"({"seq":2,"min":{"linux":"2.0"}})", std::nullopt, false},
      {"2.0", R"({"seq":2,"min":{"linux":"1.9.9"}})", std::nullopt, false},
      // Missing groups count as 0: 1.2 is 1.2.0.
      {"1.2", R"({"seq":2,"min":{"linux":"1.2.0"}})", std::nullopt, false},
      {"1.2 beta", R"({"seq":2,"min":{"linux":"9"}})", std::nullopt, false},
      {"1.2.3.4.5", R"({"seq":2,"min":{"linux":"9"}})", std::nullopt, false},
      {"1.0", R"({"seq":2,"min":{"macos":"9"}})", std::nullopt, false},
      {"2.0", std::nullopt, R"({"seq":1,"min":{"linux":"3.0"}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.own);
    Served served{c.answer, c.stored};
    // Declared after served and so destroyed before it, as the references need.
    HostModelFixture f(setupFor(served, c.own));
    f.model().checkForUpdate();
    ASSERT_TRUE(settle(f));
    EXPECT_EQ(f.model().updateNeeded(), c.outOfDate);
    EXPECT_EQ(served.gets, 1);
  }
}

TEST(KitVersionCheck, NoAddressNoRequestAndALateAnswerIsDropped) {
  Served served{R"({"seq":2,"min":{"linux":"9"}})", std::nullopt};
  {
    // Built without the versions URL, so checkForUpdate has nothing to ask and the counter stays
    // at 0.
    HostModelFixture f(setupFor(served, "1.0", false));
    f.model().checkForUpdate();
    EXPECT_EQ(served.gets, 0);
  }
  HostModelFixture f(setupFor(served, "1.0"));
  f.model().checkForUpdate();
  // Goes before the loop is turned, so the posted answer finds no model. settle() returning true
  // shows that the answer did arrive and that running it did no harm.
  f.destroyModel();
  ASSERT_TRUE(settle(f));
  EXPECT_EQ(served.gets, 1);
}

}  // namespace
}  // namespace qx
