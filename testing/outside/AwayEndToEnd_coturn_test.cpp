// Outside reach end to end on loopback, in one process: a host service with its away host, a
// controller's away link driven by the away controller, coturn for STUN and TURN, and an
// in-memory rendezvous service between them that checks the host's proof and numbers visitors'
// mailboxes as a real one does.
#include <gtest/gtest.h>

#include <map>

#include "kit/outside/AwayHost.hpp"
#include "kit/outside/RendezvousWire.hpp"
#include "kit/protocol/Hex.hpp"
#include "kit/security/Json.hpp"
#include "testing/service/ServiceFixture.hpp"
#include "platform/crypto/Ed25519.hpp"
#include "platform/encoding/Base64.hpp"
#include "testing/CoturnServer.hpp"
#include "testing/Require.hpp"
#include "testing/ScratchDir.hpp"
#include "testing/outside/AwayController.hpp"

namespace qx::testing {
namespace {

using Credential = RendezvousVisit::Credential;

// The rendezvous service, in memory: one registered host, any number of visitors.
class MemoryRendezvous {
 public:
  class End final : public RendezvousSocket, public std::enable_shared_from_this<End> {
   public:
    End(MemoryRendezvous& service, Queue& queue, Callbacks callbacks, std::optional<std::uint32_t> mailbox)
        : service_(service), queue_(queue), callbacks_(std::move(callbacks)), mailbox_(mailbox) {}
    bool sendText(std::string text) override {
      if (!mailbox_) service_.hostText(text);
      return true;
    }
    bool sendBinary(Bytes bytes) override {
      if (mailbox_) {
        service_.toHost(*mailbox_, bytes);
      } else {
        service_.toVisitor(bytes);
      }
      return true;
    }
    void ping(std::function<void(bool)> done) override {
      queue_.async([done = std::move(done)] { done(true); });
    }
    void close(std::uint16_t code) override {
      std::lock_guard lock(service_.mutex_);
      closedWith = code;
    }
    template <class F>
    void post(F fn) {
      std::weak_ptr<End> weak = shared_from_this();
      queue_.async([weak, fn] {
        auto self = weak.lock();
        if (!self) return;
        {
          std::lock_guard lock(self->service_.mutex_);
          if (self->closedWith) return;
        }
        fn(self->callbacks_);
      });
    }
    std::optional<std::uint16_t> closedWith;

   private:
    MemoryRendezvous& service_;
    Queue& queue_;
    Callbacks callbacks_;
    std::optional<std::uint32_t> mailbox_;
  };

  RendezvousSocket::Connect hostConnect() {
    return [this](const http::Url& url, Queue& queue, RendezvousSocket::Callbacks callbacks) {
      auto end = std::make_shared<End>(*this, queue, std::move(callbacks), std::nullopt);
      std::lock_guard lock(mutex_);
      host_ = end;
      hostPath_ = url.path;
      nonce_ = Bytes(32, static_cast<std::uint8_t>(++attempts_));
      end->post([](auto& c) {
        if (c.onOpen) c.onOpen();
      });
      const std::string challenge = R"({"t":"challenge","nonce":")" + base64Encode(nonce_) + R"("})";
      end->post([challenge](auto& c) {
        if (c.onText) c.onText(challenge);
      });
      return std::shared_ptr<RendezvousSocket>(end);
    };
  }
  RendezvousSocket::Connect visitConnect() {
    return [this](const http::Url&, Queue& queue, RendezvousSocket::Callbacks callbacks) {
      std::lock_guard lock(mutex_);
      const std::uint32_t mailbox = nextMailbox_++;
      auto end = std::make_shared<End>(*this, queue, std::move(callbacks), mailbox);
      visitors_[mailbox] = end;
      end->post([](auto& c) {
        if (c.onOpen) c.onOpen();
      });
      return std::shared_ptr<RendezvousSocket>(end);
    };
  }
  bool online() {
    std::lock_guard lock(mutex_);
    return registered_;
  }

 private:
  // The proof must be over the label, the path's id and this connection's nonce.
  void hostText(const std::string& text) {
    std::lock_guard lock(mutex_);
    const auto value = json::parse(Bytes(text.begin(), text.end()));
    if (!value || json::string(*value, "t") != "auth") return;
    const auto pub = base64Decode(json::string(*value, "pub").value_or("!"));
    const auto sig = base64Decode(json::string(*value, "sig").value_or("!"));
    const auto id = hexData(hostPath_.substr(hostPath_.rfind('/') + 1));
    if (!pub || !sig || !id) return;
    Bytes message(HostIdentity::rendezvousLabel.begin(), HostIdentity::rendezvousLabel.end());
    message.insert(message.end(), id->begin(), id->end());
    message.insert(message.end(), nonce_.begin(), nonce_.end());
    if (!crypto::ed25519::verify(*pub, message, *sig)) return;
    registered_ = true;
    host_->post([](auto& c) {
      if (c.onText) c.onText(R"({"t":"ok"})");
    });
  }
  void toHost(std::uint32_t mailbox, const Bytes& bytes) {
    std::lock_guard lock(mutex_);
    if (!host_ || !registered_) return;
    const Bytes frame = RendezvousWire::joinMailbox(mailbox, bytes);
    host_->post([frame](auto& c) {
      if (c.onBinary) c.onBinary(frame);
    });
  }
  void toVisitor(const Bytes& frame) {
    std::lock_guard lock(mutex_);
    auto message = RendezvousWire::splitMailbox(frame);
    if (!message) return;
    const auto it = visitors_.find(message->mailbox);
    if (it == visitors_.end()) return;
    it->second->post([bytes = message->message](auto& c) {
      if (c.onBinary) c.onBinary(bytes);
    });
  }

  std::mutex mutex_;
  std::shared_ptr<End> host_;
  std::string hostPath_;
  Bytes nonce_;
  int attempts_ = 0;
  bool registered_ = false;
  std::uint32_t nextMailbox_ = 0x100;
  std::map<std::uint32_t, std::shared_ptr<End>> visitors_;
};

class AwayEndToEnd : public ServiceFixture {
 protected:
  void start(std::vector<std::string> coturnArgs = {}) {
    coturn = std::make_unique<CoturnServer>(std::move(coturnArgs));
    auto c = config();
    c.clock.reset();  // real time: the link, the relay and coturn all run on it
    startService(std::move(c));
    service->setAccess(HostService::Access::outside);
    AwayHost::Options options;
    options.connect = rendezvous.hostConnect();
    away = AwayHost::make(service, identity, awayConfig(false), nullptr, options);
    away->start();
    ASSERT_TRUE(waitFor([&] { return rendezvous.online(); }, std::chrono::seconds(5)));
  }
  void TearDown() override {
    controller.reset();
    if (away) away->stop();
    away.reset();
    ServiceFixture::TearDown();
  }
  AwayConfig awayConfig(bool forceRelay) {
    return AwayConfig(*http::Url::parse("http://127.0.0.1:1"), coturn->address().description(),
                      PeerAddress::parse("127.0.0.1:0"), true, forceRelay, {}, std::string("qx-e2e"));
  }
  std::unique_ptr<AwayController> controllerFor(bool forceRelay, std::vector<Candidate> extra = {}) {
    AwayController::Options options;
    options.extraCandidates = std::move(extra);
    options.link.connect = rendezvous.visitConnect();
    options.link.settingsFolder = scratch.path();
    // The relay credential the service would give for a good ticket: coturn's user.
    options.link.fetch = [this](const http::Url&, const std::map<std::string, std::string>& body, Queue& queue,
                                Credential::Done done) {
      {
        std::lock_guard lock(mutex);
        ++credentialRequests;
        ticketSent = body.contains("ticket");
      }
      Credential credential{coturn->user().name, coturn->user().password, coturn->address().description(), 600,
                            std::nullopt};
      queue.async([done = std::move(done), credential] { done(credential); });
    };
    options.link.reportUsed = [this](const http::Url&, const std::string& user, Queue&) {
      std::lock_guard lock(mutex);
      reported.push_back(user);
    };
    return std::make_unique<AwayController>(awayConfig(forceRelay), hexString(identity.hostID()), options);
  }
  // Input over the chosen path reaches the host's sink.
  void expectInputArrives() {
    const std::size_t before = sink->events().size();
    for (int i = 0; i < 20 && sink->events().size() == before; ++i) {
      controller->send(Packet{textInput(1, "hi")});
      sink->waitForCount(before + 1, std::chrono::milliseconds(100));
    }
    EXPECT_GT(sink->events().size(), before);
  }

  HostIdentity identity = HostIdentity::generate();
  MemoryRendezvous rendezvous;
  std::unique_ptr<CoturnServer> coturn;
  std::shared_ptr<AwayHost> away;
  std::unique_ptr<AwayController> controller;
  ScratchDir scratch;
  std::mutex mutex;
  int credentialRequests = 0;
  bool ticketSent = false;
  std::vector<std::string> reported;
};

TEST_F(AwayEndToEnd, ADirectPathWithoutACredential) {
  QX_REQUIRE_OR_SKIP(CoturnServer::available(), "turnserver is not installed");
  start();
  controller = controllerFor(false);
  const auto path = controller->connect(phone.id, phone.key);
  ASSERT_TRUE(path) << controller->why() << coturn->logTail();
  EXPECT_FALSE(path->isRelay());
  EXPECT_EQ(path->address().ipText(), "127.0.0.1");
  expectInputArrives();
  std::lock_guard lock(mutex);
  EXPECT_EQ(credentialRequests, 0);
}

TEST_F(AwayEndToEnd, TheRelayWhenForcedAlsoPastADenyingServersPrivateAddress) {
  QX_REQUIRE_OR_SKIP(CoturnServer::available(), "turnserver is not installed");
  start({"--denied-peer-ip=10.0.0.0-10.255.255.255"});
  controller = controllerFor(true, {{Candidate::Kind::lan, *PeerAddress::parse("10.1.2.3:5000")}});
  const auto path = controller->connect(phone.id, phone.key);
  ASSERT_TRUE(path) << controller->why() << coturn->logTail();
  EXPECT_TRUE(path->isRelay());
  expectInputArrives();
  std::lock_guard lock(mutex);
  EXPECT_EQ(credentialRequests, 1);
  EXPECT_TRUE(ticketSent);
  EXPECT_EQ(reported, (std::vector<std::string>{coturn->user().name}));
}

}  // namespace
}  // namespace qx::testing
